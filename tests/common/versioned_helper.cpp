// SPDX-License-Identifier: GPL-3.0-or-later
// A program that does nothing: only its embedded file version matters.
int main() {
  return 0;
}
