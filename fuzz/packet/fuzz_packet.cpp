// SPDX-License-Identifier: GPL-3.0-or-later
// The packet assembler against a plain, step-by-step model of the framing rules, over any byte
// stream cut into any chunks.
//
// Input: a series of chunks, each a length byte followed by that many bytes (a length byte from
// 0xF0 up stands for a long chunk of (b - 0xEF) * 256 bytes, so the 1024-character limit is
// reached). A short last chunk takes what is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "counter/packet_assembler.h"

namespace {

// The rules, one step at a time, on a std::string.
struct Model {
  std::string buffer;
  bool inPacket = false;

  std::vector<std::string> feed(const std::string& chunk) {
    std::vector<std::string> out;
    buffer += chunk;
    for (;;) {
      if (!inPacket) {
        const auto start = buffer.find('L');
        if (start == std::string::npos) break;
        buffer.erase(0, start);
        inPacket = true;
      }
      std::size_t length = 0;
      if (buffer.size() >= 10) {
        length = 10;
      } else {
        const auto stop = buffer.find("RC", 1);
        if (stop == std::string::npos) break;
        length = stop + 2;
      }
      std::string text = buffer.substr(1, length - 1);
      buffer.erase(0, length);
      inPacket = false;
      const auto stop = text.find("RC");
      if (stop != std::string::npos && stop + 2 == text.size()) text.resize(stop);
      out.push_back(text);
    }
    if (buffer.size() >= 1024) {
      buffer.clear();
      inPacket = false;
    }
    return out;
  }
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  norva::counter::ComDataPacket packet;
  std::vector<std::string> delivered;
  packet.onPacket = [&](const QByteArray& text) {
    delivered.emplace_back(text.constData(), static_cast<std::size_t>(text.size()));
  };
  Model model;
  std::size_t pos = 0;
  while (pos < size) {
    const std::uint8_t seed = data[pos++];
    std::size_t length = seed < 0xF0 ? seed : static_cast<std::size_t>(seed - 0xEF) * 256;
    if (length > size - pos) length = size - pos;
    const std::string chunk(reinterpret_cast<const char*>(data + pos), length);
    pos += length;

    delivered.clear();
    packet.handleChunk(QByteArrayView(chunk.data(), static_cast<qsizetype>(chunk.size())));
    const std::vector<std::string> expected = model.feed(chunk);

    // The same texts, in the same order, and the same state left behind.
    check(delivered == expected);
    const QByteArray& buffer = packet.buffer();
    check(std::string(buffer.constData(), static_cast<std::size_t>(buffer.size())) == model.buffer);
    check(packet.inPacket() == model.inPacket);

    // What holds whatever the model says.
    check(buffer.size() < norva::counter::ComDataPacket::kBufferLimit);
    for (const auto& text : delivered) {
      check(text.size() <= 9);
      // A final "RC" is only kept when an earlier one came first.
      if (text.size() >= 2 && text.compare(text.size() - 2, 2, "RC") == 0)
        check(text.find("RC") + 2 < text.size());
    }
    if (packet.inPacket()) {
      check(buffer.startsWith('L'));
      check(buffer.size() < norva::counter::ComDataPacket::kSize);
      check(buffer.indexOf("RC", 1) < 0);
    } else {
      check(!buffer.contains('L'));
    }
  }
  return 0;
}
