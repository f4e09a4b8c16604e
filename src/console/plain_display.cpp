/*
 * Turns print strings into UTF-8 text gathered in out_, while column_ follows the glyphs on the
 * current line so that tabs can be measured. The write-outs ignore the screen state they are
 * given, since the text alone is shown here.
 */
#include "console/plain_display.h"

#include "platform/cp437.h"

namespace ulpurge::console {

using platform::k_gathered_output_limit;

PlainDisplay::PlainDisplay(int fd, platform::TickClock* deadline_clock)
    : out_(fd, deadline_clock, k_gathered_output_limit) {}

// Printable ASCII, the bulk of every message, goes in a run at a time.
void PlainDisplay::text_printed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t ascii = platform::own_glyph_run(bytes);
    if (ascii > 0) {
      out_.append(bytes.substr(0, ascii));
      column_ += static_cast<int>(ascii);
      bytes.remove_prefix(ascii);
      continue;
    }
    const auto byte = static_cast<std::uint8_t>(bytes.front());
    bytes.remove_prefix(1);
    switch (byte) {
      case 0x09: {
        // column_ counts from 0: after the 12 glyphs of " Found....: " this gives 8 - 4 = 4
        // blanks, and on a stop a full 8.
        const int blanks = 8 - column_ % 8;
        out_.append(static_cast<std::size_t>(blanks), ' ');
        column_ += blanks;
        break;
      }
      case 0x0A:
      // Each byte ends a line by itself, so 0x0D 0x0A gives two line ends.
      case 0x0D:
        out_.append("\n");
        column_ = 0;
        break;
      default:
        // The other controls show nothing.
        if (!is_control_byte(byte)) {
          out_.append_glyph(byte);
          ++column_;
        }
        break;
    }
  }
  out_.write_out_when_full();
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
