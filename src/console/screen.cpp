#include "console/screen.h"

#include <algorithm>
#include <cassert>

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

Screen::Screen(int width, int height, platform::ScreenObserver* observer)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      cells_(static_cast<std::size_t>(width_) * height_, Cell{' ', k_start_attribute}),
      observer_(observer) {}

void Screen::clear() {
  std::fill(cells_.begin(), cells_.end(), Cell{' ', attr_});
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

void Screen::print(std::string_view bytes) {
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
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
        put(byte);
        break;
    }
  }
}

void Screen::end_line() {
  col_ = 1;
  next_row();
}

Cell Screen::cell(int row, int col) const {
  assert(row >= 1 && row <= height_ && col >= 1 && col <= width_);
  return cells_[(row - 1) * width_ + (col - 1)];
}

// The PC wraps as soon as the last column has been written, not when the next character comes.
void Screen::put(std::uint8_t ch) {
  const Cell written{ch, attr_};
  at(row_, col_) = written;
  if (observer_) observer_->cell_written(row_, col_, written);
  if (++col_ > width_) {
    col_ = 1;
    next_row();
  }
}

void Screen::next_row() {
  if (row_ == height_) {
    scroll();
  } else {
    ++row_;
  }
}

void Screen::scroll() {
  std::copy(cells_.begin() + width_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - width_, cells_.end(), Cell{' ', attr_});
  if (observer_) observer_->scrolled(attr_);
}

// Blanks up to the next stop (columns 1, 9, 17, ...). A wrap lands on column 1, which is a
// stop too, so a tab never carries blanks over onto the next row.
void Screen::tab() {
  do {
    put(' ');
  } while ((col_ - 1) % k_tab_width != 0);
}

}  // namespace ulpurge::console
