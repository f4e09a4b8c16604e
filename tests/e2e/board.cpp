// Shared pieces of the end-to-end tests.
#include "board.h"

#include <signal.h>

#include <sstream>

namespace ulpurge::e2e {
namespace {

// The cells that a UTF-8 text takes, one code point each.
std::vector<std::string> cells_of(const std::string& text) {
  std::vector<std::string> cells;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0x41 stands for 1 byte, 0xC3 for 2, 0xE2 for 3 and 0xF0 for
    // 4. A sequence cut off at the end of the text gives a shorter last cell, since substr stops
    // there.
    const size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    cells.push_back(text.substr(i, length));
    i += length;
  }
  return cells;
}

// Compares where the mode was last set and last reset in the whole stream; the later one wins.
// "never set" stays apart from "off", so a run that leaves the mode alone can be told from one
// that ends with it off.
std::string last_mode_change(const std::string& stream, std::string_view mode) {
  const std::string on = "\x1b[?" + std::string(mode) + "h";
  const std::string off = "\x1b[?" + std::string(mode) + "l";
  const size_t at_on = stream.rfind(on);
  const size_t at_off = stream.rfind(off);
  if (at_on == std::string::npos && at_off == std::string::npos) return "never set";
  if (at_off == std::string::npos) return "on";
  if (at_on == std::string::npos) return "off";
  return at_on > at_off ? "on" : "off";
}

}  // namespace

Launch in_board(std::vector<std::string> args, Folder folder) {
  Launch launch;
  launch.args = std::move(args);
  launch.folder = std::move(folder);
  return launch;
}

std::string log_line(std::string_view name, std::string_view rest) {
  // The fixed part must stay 19 bytes (8 of date, a blank, 8 of file name, two blanks), or the
  // name no longer starts at column 20.
  return "03-14-94 GAME.ZIP  " + std::string(name) + std::string(rest);
}

Row grey_empty_row() {
  return Row{"", k_light_grey, k_black};
}

// Each screen row is judged by width, then text, then colours, and the first fault ends that row.
// The other rows are still visited, so the message lists every screen row that differs.
testing::AssertionResult screen_shows(const Screen& screen, const std::vector<Row>& rows) {
  std::ostringstream faults;
  for (int row = 1; row <= screen.rows; ++row) {
    const size_t index = static_cast<size_t>(row - 1);
    const Row expected = index < rows.size() ? rows[index] : grey_empty_row();
    const std::vector<std::string> text = cells_of(expected.text);
    if (static_cast<int>(text.size()) > screen.cols) {
      faults << "row " << row << ": expected text is wider than the screen\n";
      continue;
    }
    // The row's text is read back without trailing blanks; the blanks that belong to the
    // text still have to show in its colours below.
    std::string trimmed = expected.text;
    // For a text of blanks only, find_last_not_of gives npos, and npos + 1 is 0, so everything is
    // erased.
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    if (screen.row_text(row) != trimmed) {
      faults << "row " << row << ": text |" << screen.row_text(row) << "|, expected |"
             << expected.text << "|\n";
      continue;
    }
    for (int col = 1; col <= screen.cols; ++col) {
      // Counted in cells, not bytes: " Found....: " has 12, so columns 1 to 12 need the text's
      // colours, the last blank included, and column 13 onwards the rest colours.
      const bool in_text = col <= static_cast<int>(text.size());
      const int fg = in_text ? expected.fg : expected.rest_fg;
      const int bg = in_text ? expected.bg : expected.rest_bg;
      const Cell& cell = screen.at(row, col);
      if (cell.fg != fg || cell.bg != bg) {
        faults << "row " << row << " col " << col << ": colour " << cell.fg << "/" << cell.bg
               << ", expected " << fg << "/" << bg << "\n";
        break;  // one report per row is enough to see what went wrong
      }
    }
  }
  if (faults.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << faults.str() << "screen:\n" << screen.dump();
}

testing::AssertionResult ended_cleanly(const Result& result, EndedBy by) {
  std::ostringstream faults;
  const bool interrupted = result.term_signal && *result.term_signal == SIGINT;
  // An interrupted run has to die by SIGINT itself; exiting with status 0 is a fault there.
  if (by == EndedBy::interrupt ? !interrupted : !result.exited_with(0)) {
    faults << "exit: " << (result.exit_code ? "status " + std::to_string(*result.exit_code) : "")
           << (result.term_signal ? "signal " + std::to_string(*result.term_signal) : "") << "\n";
  }
  if (!result.screen.cursor_visible) faults << "cursor left hidden\n";
  if (!result.echo_on()) faults << "echo left off\n";
  // A mode that was never touched passes; only a last change to off is a fault.
  if (last_mode_change(result.terminal_bytes, "7") == "off") faults << "line wrap left off\n";
  if (result.screen.pen_fg != k_default_colour || result.screen.pen_bg != k_default_colour) {
    faults << "colour left set: " << result.screen.pen_fg << "/" << result.screen.pen_bg << "\n";
  }
  for (const std::string& stray : stray_control_bytes(result.terminal_bytes)) {
    faults << "raw control byte on the terminal: " << stray << "\n";
  }
  if (!result.stdout_bytes.empty()) {
    faults << "standard output: " << testing::PrintToString(result.stdout_bytes) << "\n";
  }
  if (faults.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << faults.str() << "screen:\n" << result.screen.dump();
}

testing::AssertionResult printed_in_default_colours(const Result& result) {
  std::ostringstream faults;
  if (result.printed_after.size() != k_prompt.size()) {
    faults << result.printed_after.size() << " cells printed after the run, expected "
           << k_prompt.size() << "\n";
  }
  // Walks the cells that were printed, so surplus ones are compared with a blank instead of
  // reading past the end of k_prompt.
  for (size_t i = 0; i < result.printed_after.size(); ++i) {
    const Cell& cell = result.printed_after[i];
    const std::string expected(1, i < k_prompt.size() ? k_prompt[i] : ' ');
    if (cell.text != expected || cell.fg != k_default_colour || cell.bg != k_default_colour) {
      faults << "cell " << i << " after the run: |" << cell.text << "| in " << cell.fg << "/"
             << cell.bg << ", expected |" << expected << "| in the default colours\n";
      break;  // the first cell shows what went wrong
    }
  }
  if (faults.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << faults.str() << "screen:\n" << result.screen.dump();
}

// `cols` must be at least 1, since a row that takes no cell would never bring the loop to its end.
// An empty text still gives one row.
std::vector<Row> message_rows(const std::string& text, int cols, int fg) {
  const std::vector<std::string> cells = cells_of(text);
  std::vector<Row> rows;
  size_t at = 0;
  do {
    Row row{"", fg, k_black};
    for (int col = 0; col < cols && at < cells.size(); ++col) row.text += cells[at++];
    rows.push_back(row);
  } while (at < cells.size());
  // With 80 columns, 80 cells give one full row and this empty one, while 81 cells give two rows
  // and no extra.
  if (!cells.empty() && cells.size() % static_cast<size_t>(cols) == 0) rows.push_back(Row{""});
  return rows;
}

const std::string& shown_banner() {
  // The program runs on the first call only; later calls return the same string. The log's single
  // line is for AA, so the name ZZ has nothing to match.
  static const std::string banner = [] {
    Launch launch;
    launch.args = {"ZZ"};
    launch.cols = 250;
    launch.folder = {{std::string(k_upload_log), Entry::file(log_line("AA"))}};
    const Result result = run_program(launch);
    return result.screen.row_text(1);
  }();
  return banner;
}

}  // namespace ulpurge::e2e
