// A program that does nothing: only its embedded file version matters.
int main() {
  return 0;
}
