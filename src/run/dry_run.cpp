#include "run/dry_run.h"

#include <cstdio>
#include <new>
#include <string>

#include "fault/fault.h"
#include "log/input_file.h"
#include "log/preview.h"
#include "platform/cp437.h"

namespace ulpurge::run {
namespace {

// Standard output gets whole buffers of this size, and the rest at the end.
constexpr std::size_t k_gathered = 64 * 1024;

constexpr std::string_view k_usage =
    " Enter Name to delete on command line\n"
    " Like............: ULPURGE.EXE MYNAME\n";

std::string fault_text(const fault::Fault& fault) {
  return "fault " + std::to_string(fault.number);
}

// What standard error says when a run would not remove the lines shown, or could not be
// previewed at all; empty when a run would go through.
std::string trouble_text(const log::Preview& preview) {
  std::string text;
  if (preview.unchanged) {
    text +=
        "ulpurge: UPLOADLG.BAK has the size of UPLOADLG.DEF: a run would stop at the change "
        "check (\" No New uploads to process! \") and remove nothing; delete UPLOADLG.BAK "
        "to let it purge\n";
  }
  if (!preview.fault) return text;
  const std::string at = std::to_string(preview.stopped_at);
  switch (preview.stop) {
    case log::PreviewStop::upload_log:
      text += "ulpurge: No UPLOADLG.DEF File Found (" + fault_text(*preview.fault) +
              "): a run would remove nothing\n";
      break;
    case log::PreviewStop::change_check:
      text += "ulpurge: UPLOADLG.BAK cannot be opened (" + fault_text(*preview.fault) +
              "): a run would stop at the change check with nothing removed\n";
      break;
    case log::PreviewStop::pass:
      if (preview.fault->number == fault::k_fault_string_too_long) {
        text += "ulpurge: the line at byte " + at + " of UPLOADLG.DEF is longer than 32,750 " +
                "bytes: a run would stop there with nothing removed\n";
      } else {
        text += "ulpurge: UPLOADLG.DEF cannot be read from byte " + at + " on (" +
                fault_text(*preview.fault) + "): a run would stop there with nothing removed\n";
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

int dry_run(int argc, const char* const* argv, name::Typed typed, platform::Folder& folder,
            const DryRunStreams& streams) {
  // --dry-run stands where the program's name stands for a run.
  const std::string target = name::target_name(name::command_tail(argc - 1, argv + 1, typed));
  if (!name::is_usable(target)) {
    streams.err(k_usage);
    return k_dry_run_trouble;
  }

  std::string gathered;
  bool written = true;
  const auto hand_on = [&] {
    written = written && streams.out(gathered);
    gathered.clear();
  };
  log::Preview preview;
  try {
    gathered.reserve(k_gathered + log::k_max_line * 4 + 1);
    preview = log::preview_purge(folder, target, [&](std::string_view line) {
      append_line(gathered, line, streams.form);
      if (gathered.size() >= k_gathered) hand_on();
    });
  } catch (const fault::Fault& fault) {
    // The preview's buffers could not be had.
    streams.err("ulpurge: not enough memory (" + fault_text(fault) + ")\n");
    return k_dry_run_trouble;
  } catch (const std::bad_alloc&) {
    streams.err("ulpurge: not enough memory\n");
    return k_dry_run_trouble;
  }
  if (!gathered.empty()) hand_on();

  std::string trouble = trouble_text(preview);
  if (!written) trouble += "ulpurge: standard output: the lines could not all be written\n";
  if (!trouble.empty()) streams.err(trouble);
  if (preview.fault || !written) return k_dry_run_trouble;
  if (preview.unchanged || preview.found == 0) return k_dry_run_none;
  return k_dry_run_found;
}

}  // namespace ulpurge::run
