/*
 * Turns file numbers into calls on the one input or output object held in a slot. A call that
 * needs an open file looks its slot up first, so a number that is not open faults before the mode
 * is questioned. Opens fill a slot and join a list kept oldest first, which the end sequence works
 * through backwards. Raw output may point into an input's read block instead of being copied, so
 * reading on and closing an input first push such output out.
 */
#include "log/text_files.h"

#include <optional>

#include "fault/fault.h"

namespace ulpurge::log {

using fault::raise_fault;

TextFiles::TextFiles(platform::Folder& folder, std::size_t block_size)
    : folder_(folder), block_size_(block_size < 1 ? 1 : block_size) {}

TextFiles::~TextFiles() {
  // A write still in flight may point into an input file's block: it is done before any block
  // goes. Its failure, if any, is let go with the rest.
  for (Slot& slot : slots_) slot.output.reset();
}

TextFiles::Slot& TextFiles::open_slot(int number) {
  // An out-of-range number counts as not open, so the index below stays within the array.
  if (!is_open(number)) raise_fault(fault::k_fault_bad_file_number);
  return slots_[static_cast<std::size_t>(number)];
}

bool TextFiles::is_open(int number) const {
  return number >= 1 && number <= 3 && slots_[static_cast<std::size_t>(number)].open();
}

InputFile& TextFiles::input_file(int number) {
  Slot& slot = open_slot(number);
  if (!slot.input) raise_fault(fault::k_fault_bad_file_mode);
  return *slot.input;
}

OutputFile& TextFiles::output_file(int number) {
  Slot& slot = open_slot(number);
  if (!slot.output) raise_fault(fault::k_fault_bad_file_mode);
  return *slot.output;
}

platform::File& TextFiles::system_file(int number) {
  Slot& slot = open_slot(number);
  return slot.input ? slot.input->file() : slot.output->file();
}

// Only checks and records nothing, so an open that fails later leaves the number free.
void TextFiles::reserve(int number) {
  if (number < 1 || number > 3) raise_fault(fault::k_fault_bad_file_number);
  if (is_open(number)) raise_fault(fault::k_fault_file_already_open);
}

// Three entries are enough: reserve refuses a number that is already open, so each of 1 to 3 is
// listed at most once.
void TextFiles::add_open(int number) {
  open_order_[open_count_++] = number;
}

void TextFiles::open_input(std::string_view name, int number) {
  reserve(number);
  auto input =
      std::make_unique<InputFile>(block_size_, [this, number] { release_borrowed(number, false); });
  // A fault here leaves the slot empty and the order list untouched, since both are changed only
  // after the open.
  input->open(folder_.open_input(name));
  slots_[static_cast<std::size_t>(number)].input = std::move(input);
  add_open(number);
}

void TextFiles::open_output(std::string_view name, int number) {
  reserve(number);
  auto output = std::make_unique<OutputFile>();
  output->open(folder_.open_output(name));
  // Where the folder's lock cannot be had, two runs could share the work file: the one that
  // comes second must not cut what the first is writing.
  if (output->file().lock() == platform::LockResult::held_elsewhere) {
    // The slot is still empty, so the raise drops this handle and the number stays free.
    raise_fault(fault::k_fault_file_in_use);
  }
  output->file().truncate();
  slots_[static_cast<std::size_t>(number)].output = std::move(output);
  add_open(number);
}

void TextFiles::release_borrowed(int input_number, bool until_written) {
  for (Slot& slot : slots_) {
    if (!slot.output || !slot.output->borrows_from(input_number)) continue;
    if (until_written) {
      slot.output->hand_over();
    } else {
      slot.output->send();
    }
  }
}

bool TextFiles::at_end(int number) {
  return input_file(number).at_end();
}

std::string_view TextFiles::read_line(int number) {
  return input_file(number).read_line();
}

std::optional<std::string_view> TextFiles::next_line(int number) {
  return input_file(number).next_line();
}

std::optional<std::string_view> TextFiles::take_held_line(int number) {
  return input_file(number).take_held_line();
}

bool TextFiles::has_held_line(int number) {
  return input_file(number).has_held_line();
}

LineEnd TextFiles::line_end(int number) {
  return input_file(number).line_end();
}

std::int64_t TextFiles::read_through(int number) {
  return input_file(number).read_through();
}

bool TextFiles::ended_at_marker(int number) {
  return input_file(number).ended_at_marker();
}

void TextFiles::write_line(int number, std::string_view text, LineEnd end) {
  output_file(number).write_line(text, end);
}

std::string_view TextFiles::unread_block(int number) {
  return input_file(number).unread_block();
}

void TextFiles::consume(int number, std::size_t count) {
  input_file(number).consume(count);
}

void TextFiles::write_raw(int number, std::string_view bytes) {
  OutputFile& output = output_file(number);
  if (bytes.empty()) return;
  for (int source = 1; source <= 3; ++source) {
    const Slot& slot = slots_[static_cast<std::size_t>(source)];
    if (slot.input && slot.input->holds(bytes)) {
      // The source number goes along so that release_borrowed can find this output before that
      // input's block changes.
      output.write_borrowed(bytes, source);
      return;
    }
  }
  output.write_copy(bytes);
}

void TextFiles::flush(int number) {
  Slot& slot = open_slot(number);
  if (slot.output) slot.output->hand_over();
}

std::int64_t TextFiles::size(int number) {
  return system_file(number).size();
}

platform::FileIdentity TextFiles::identity(int number) {
  return system_file(number).identity();
}

WorkFile TextFiles::work_file(int number, int model) {
  // Raised now rather than halfway through the rotation.
  output_file(number);
  // The model may be open either way; only its being open is checked.
  open_slot(model);
  return WorkFile(*this, number, model);
}

void TextFiles::close(int number) {
  if (!is_open(number)) return;
  // The number is free from here on, whatever follows.
  Slot slot = std::move(slots_[static_cast<std::size_t>(number)]);
  // Later entries move down to keep the order: closing 1 with 1, 3, 2 open leaves 3, 2.
  for (std::size_t i = 0; i < open_count_; ++i) {
    if (open_order_[i] == number) {
      for (std::size_t j = i + 1; j < open_count_; ++j) open_order_[j - 1] = open_order_[j];
      --open_count_;
      break;
    }
  }

  std::optional<fault::Fault> write_fault;
  try {
    if (slot.output) {
      slot.output->hand_over();
    } else {
      // The moved slot still owns the read block, so output pointing into it stays valid until it
      // is written.
      release_borrowed(number, true);
    }
  } catch (const fault::Fault& raised) {
    // Kept until the system file has been closed, which a fault thrown at once would skip.
    write_fault = raised;
  }
  // A refused close outranks a refused write before it.
  (slot.input ? slot.input->file() : slot.output->file()).close();
  if (write_fault) throw *write_fault;
}

void TextFiles::close_all() noexcept {
  if (work_guard_) work_guard_->put_own_mode_back();
  while (open_count_ > 0) {
    try {
      // close takes the number off the list before anything in it can raise, so each turn shortens
      // the list.
      close(open_order_[open_count_ - 1]);
    } catch (const fault::Fault&) {
      return;
    }
  }
}

}  // namespace ulpurge::log
