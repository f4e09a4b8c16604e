#include "run/dry_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fault/fault.h"
#include "log/input_file.h"
#include "log/preview.h"
#include "log/run_files.h"
#include "name/target_name.h"
#include "platform/cp437.h"
#include "run/reason_line.h"
#include "run/texts.h"

namespace ulpurge::run {
namespace {

// Standard output gets whole buffers of this size, and the rest at the end.
constexpr std::size_t k_gathered = 64 * 1024;

std::string line(std::string_view text) {
  std::string out(k_program_prefix);
  out += text;
  out += '\n';
  return out;
}

// What standard error says when a run would not remove the lines shown, or could not be
// previewed at all; empty when a run would go through.
std::string trouble_text(const log::Preview& preview) {
  const std::string upload_log = "the upload log " + std::string(log::k_upload_log_name);
  const std::string backup_log = "the backup log " + std::string(log::k_backup_log_name);
  const std::string nothing_removed = "a run would stop there with nothing removed";
  std::string text;
  if (preview.unchanged) {
    text += line(backup_log + " has the size of " + upload_log +
                 ": a run would stop at the change check (\"" + std::string(k_no_new_uploads) +
                 "\") and remove nothing; delete " + std::string(log::k_backup_log_name) +
                 " to let it purge");
  }
  if (!preview.fault) return text;
  const std::string at = std::to_string(preview.stopped_at);
  const std::string words = cause_words(*preview.fault);
  switch (preview.stop) {
    case log::PreviewStop::upload_log:
      text += line("cannot open " + upload_log + ": " + words);
      break;
    case log::PreviewStop::change_check:
      text += line("cannot look at " + backup_log + " to compare sizes: " + words + "; " +
                   nothing_removed);
      break;
    case log::PreviewStop::pass:
      if (preview.fault->number == fault::k_fault_string_too_long) {
        text += line("the line at byte " + at + " of " + upload_log + " is " + too_long_words() +
                     ": " + nothing_removed);
      } else {
        text += line("cannot read " + upload_log + " from byte " + at + " on: " + words + "; " +
                     nothing_removed);
      }
      break;
    case log::PreviewStop::none:
      break;
  }
  return text;
}

}  // namespace

LineForm line_form(bool to_terminal, bool utf8_locale) {
  if (!to_terminal) return LineForm::bytes;
  return utf8_locale ? LineForm::glyphs : LineForm::escaped;
}

void append_line(std::string& out, std::string_view line, LineForm form) {
  switch (form) {
    case LineForm::bytes:
      out.append(line);
      break;
    case LineForm::glyphs:
      platform::append_glyphs_utf8(out, line);
      break;
    case LineForm::escaped:
      for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (platform::is_own_glyph(byte)) {
          out += c;
        } else {
          char escape[5];
          std::snprintf(escape, sizeof escape, "\\x%02X", byte);
          out.append(escape, 4);
        }
      }
      break;
  }
  out += '\n';
}

int dry_run(std::string_view command_tail, platform::Folder& folder, LineForm form,
            const StandardStreams& streams) {
  const std::string target = name::target_name(command_tail);
  if (!name::is_usable(target)) {
    streams.err(line("the name must be two characters or more") + std::string(k_usage));
    return k_dry_run_trouble;
  }

  std::string gathered;
  int refused = 0;  // the system's error once standard output refused a write
  const auto hand_on = [&] {
    if (refused == 0) refused = streams.out(gathered);
    gathered.clear();
  };
  log::Preview preview;
  try {
    gathered.reserve(k_gathered + log::k_max_line * 4 + 1);
    preview = log::preview_purge(folder, target, [&](std::string_view shown) {
      append_line(gathered, shown, form);
      if (gathered.size() >= k_gathered) hand_on();
    });
  } catch (const fault::Fault& fault) {
    // The preview's buffers could not be had.
    streams.err(line("not enough memory for the preview: " + cause_words(fault)));
    return k_dry_run_trouble;
  } catch (const std::bad_alloc&) {
    streams.err(line("not enough memory for the preview: " + std::string(std::strerror(ENOMEM))));
    return k_dry_run_trouble;
  }
  if (!gathered.empty()) hand_on();
  // A failure that the system reports only at the close counts as much as a refused write.
  const int closed = streams.close_out();
  if (refused == 0) refused = closed;

  std::string trouble = trouble_text(preview);
  if (refused != 0) trouble += output_failure(refused);
  if (!trouble.empty()) streams.err(trouble);
  if (preview.fault || refused != 0) return k_dry_run_trouble;
  if (preview.unchanged || preview.found == 0) return k_dry_run_none;
  return k_dry_run_found;
}

}  // namespace ulpurge::run
