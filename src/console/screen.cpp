#include "console/screen.h"

#include <algorithm>
#include <cassert>

#include "platform/cp437.h"

namespace ulpurge::console {

namespace {

constexpr std::uint8_t k_bell = 0x07;
constexpr std::uint8_t k_tab = 0x09;
constexpr std::uint8_t k_line_feed = 0x0A;
constexpr std::uint8_t k_home = 0x0B;
constexpr std::uint8_t k_form_feed = 0x0C;
constexpr std::uint8_t k_carriage_return = 0x0D;
constexpr std::uint8_t k_right = 0x1C;
constexpr std::uint8_t k_left = 0x1D;
constexpr std::uint8_t k_up = 0x1E;
constexpr std::uint8_t k_down = 0x1F;
constexpr int k_tab_width = 8;

}  // namespace

Screen::Screen(int width, int height, ScreenObserver* observer)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      cells_(static_cast<std::size_t>(width_) * height_ * 2, Cell{' ', k_start_attribute}),
      blank_row_(static_cast<std::size_t>(width_), Cell{' ', k_start_attribute}),
      observer_(observer) {}

std::size_t Screen::memory_needed(int width, int height) {
  const auto columns = static_cast<std::size_t>(std::max(width, 1));
  const auto rows = static_cast<std::size_t>(std::max(height, 1));
  return (2 * rows + 1) * columns * sizeof(Cell);
}

void Screen::clear() {
  first_row_ = 0;
  std::fill_n(row_start(1), static_cast<std::size_t>(width_) * height_, Cell{' ', attr_});
  row_ = 1;
  col_ = 1;
  if (observer_) observer_->cleared(attr_);
}

void Screen::set_colour(int foreground) {
  attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (foreground & 0x0F));
  if (observer_) observer_->colour_set(attr_);
}

void Screen::set_colour(int foreground, int background) {
  attr_ = static_cast<std::uint8_t>(((background & 0x07) << 4) | (foreground & 0x0F));
  if (observer_) observer_->colour_set(attr_);
}

// Glyphs go in as runs that end at a control byte or at the row's end, whichever comes first.
void Screen::print(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t done = put(bytes);
    if (done == 0) {
      control(static_cast<std::uint8_t>(bytes.front()));
      done = 1;
    }
    bytes.remove_prefix(done);
  }
}

void Screen::print_lines(std::string_view bytes, std::size_t count) {
  // A line of glyphs shorter than a row, put on the bottom row from its start, scrolls up a
  // row that is itself followed by a blank one: after a screenful of them every row but the
  // bottom one is that line, and the bottom one is blank, as each next line leaves it.
  const bool one_row_each = bytes.size() < static_cast<std::size_t>(width_) &&
                            std::none_of(bytes.begin(), bytes.end(), [](char byte) {
                              return is_control_byte(static_cast<std::uint8_t>(byte));
                            });
  int from_the_bottom = 0;
  for (std::size_t line = 0; line < count; ++line) {
    const bool at_bottom_start = row_ == height_ && col_ == 1;
    if (one_row_each && at_bottom_start && from_the_bottom >= height_) return;
    print(bytes);
    end_line();
    from_the_bottom = at_bottom_start ? from_the_bottom + 1 : 0;
  }
}

void Screen::control(std::uint8_t byte) {
  switch (byte) {
    case k_bell:
      if (observer_) observer_->bell();
      break;
    case k_tab:
      tab();
      break;
    case k_line_feed:
    case k_carriage_return:
      end_line();
      break;
    case k_home:
      row_ = 1;
      col_ = 1;
      break;
    case k_form_feed:
      clear();
      break;
    case k_right:
      if (col_ < width_) {
        ++col_;
      } else if (row_ < height_) {
        ++row_;
        col_ = 1;
      }
      break;
    case k_left:
      if (col_ > 1) {
        --col_;
      } else if (row_ > 1) {
        --row_;
        col_ = width_;
      }
      break;
    case k_up:
      if (row_ > 1) --row_;
      break;
    case k_down:
      if (row_ < height_) ++row_;
      break;
    default:
      assert(!"a byte that is no control");
      break;
  }
}

void Screen::end_line() {
  col_ = 1;
  next_row();
}

Cell Screen::cell(int row, int col) const {
  assert(row >= 1 && row <= height_ && col >= 1 && col <= width_);
  return cells()[static_cast<std::size_t>((row - 1) * width_ + (col - 1))];
}

// The PC wraps as soon as the last column has been written, not when the next character comes.
std::size_t Screen::put(std::string_view bytes) {
  const std::size_t room = std::min(bytes.size(), static_cast<std::size_t>(width_ - col_ + 1));
  const std::uint8_t attr = attr_;
  Cell* const cells = row_start(row_) + (col_ - 1);
  // Printable ASCII is found a word at a time; the other glyphs of the run one by one.
  std::size_t glyphs = platform::own_glyph_run(bytes.substr(0, room));
  while (glyphs < room && !is_control_byte(static_cast<std::uint8_t>(bytes[glyphs]))) {
    ++glyphs;
  }
  if (glyphs == 0) return 0;
  for (std::size_t i = 0; i < glyphs; ++i) {
    cells[i] = Cell{static_cast<std::uint8_t>(bytes[i]), attr};
  }
  if (observer_) observer_->glyphs_written(row_, col_, bytes.substr(0, glyphs), attr);
  col_ += static_cast<int>(glyphs);
  if (col_ > width_) {
    col_ = 1;
    next_row();
  }
  return glyphs;
}

void Screen::next_row() {
  if (row_ == height_) {
    scroll();
  } else {
    ++row_;
  }
}

void Screen::scroll() {
  if (first_row_ == height_) {
    // The window is at the end of the rows: its rows but the first go back to the start.
    std::copy(cells_.begin() + (first_row_ + 1) * width_, cells_.end(), cells_.begin());
    first_row_ = 0;
  } else {
    ++first_row_;
  }
  if (blank_row_.front().attr != attr_) std::ranges::fill(blank_row_, Cell{' ', attr_});
  std::ranges::copy(blank_row_, row_start(height_));
  if (observer_) observer_->scrolled(attr_);
}

// Blanks up to the next stop (columns 1, 9, 17, ...), or to the row's end, whose wrap lands on
// column 1, a stop too: a tab never carries blanks over onto the next row.
void Screen::tab() {
  static constexpr std::string_view k_blanks = "        ";
  static_assert(k_blanks.size() == k_tab_width);
  const int to_stop = k_tab_width - (col_ - 1) % k_tab_width;
  put(k_blanks.substr(0, static_cast<std::size_t>(to_stop)));
}

}  // namespace ulpurge::console
