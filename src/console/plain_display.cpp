#include "console/plain_display.h"

#include <string>

#include "platform/cp437.h"

namespace ulpurge::console {

using platform::k_gathered_output_limit;

PlainDisplay::PlainDisplay(int fd, platform::TickClock* deadline_clock)
    : out_(fd, deadline_clock, k_gathered_output_limit) {}

namespace {

// A line being put together once, to be gathered many times over.
struct LineText {
  std::string& text;
  void append(std::string_view bytes) { text += bytes; }
  void append(std::size_t count, char byte) { text.append(count, byte); }
  void append_glyph(std::uint8_t byte) { platform::append_glyph_utf8(text, byte); }
};

// The plain form of printed bytes into `out`, from `column` on. Printable ASCII, the bulk of
// every message, goes in a run at a time.
template <class Out>
void render(std::string_view bytes, int& column, Out& out) {
  while (!bytes.empty()) {
    const std::size_t ascii = platform::own_glyph_run(bytes);
    if (ascii > 0) {
      out.append(bytes.substr(0, ascii));
      column += static_cast<int>(ascii);
      bytes.remove_prefix(ascii);
      continue;
    }
    const auto byte = static_cast<std::uint8_t>(bytes.front());
    bytes.remove_prefix(1);
    switch (byte) {
      case 0x09: {
        const int blanks = 8 - column % 8;
        out.append(static_cast<std::size_t>(blanks), ' ');
        column += blanks;
        break;
      }
      case 0x0A:
      case 0x0D:
        out.append("\n");
        column = 0;
        break;
      default:
        // The other controls show nothing.
        if (!is_control_byte(byte)) {
          out.append_glyph(byte);
          ++column;
        }
        break;
    }
  }
}

}  // namespace

void PlainDisplay::text_printed(std::string_view bytes) {
  render(bytes, column_, out_);
  out_.write_out_when_full();
}

// Every line after the first starts a line, so they are all alike: put together once and
// gathered as they are.
void PlainDisplay::lines_printed(std::string_view bytes, std::size_t count) {
  if (count == 0) return;
  text_printed(bytes);
  line_ended();
  if (count == 1) return;
  repeated_.clear();
  int column = 0;
  LineText line{repeated_};
  render(bytes, column, line);
  repeated_ += '\n';
  for (std::size_t i = 1; i < count; ++i) {
    out_.append(repeated_);
    out_.write_out_when_full();
  }
}

void PlainDisplay::line_ended() {
  out_.append("\n");
  column_ = 0;
  out_.write_out_when_full();
}

void PlainDisplay::write_out_when_due(const ScreenState&) {
  if (out_.due()) out_.write();
}

void PlainDisplay::write_out(const ScreenState&) {
  out_.write();
}

void PlainDisplay::end_output() {
  // A zero column_ means the last line is already ended, so a repeated call adds no empty line.
  if (column_ != 0) line_ended();
  out_.write();
}

}  // namespace ulpurge::console
