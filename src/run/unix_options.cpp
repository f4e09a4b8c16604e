#include "run/unix_options.h"

#include <cstdio>
#include <cstring>

#include "log/run_files.h"
#include "run/texts.h"

namespace ulpurge::run {
namespace {

bool is_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// A byte that no shell reads specially, so that a word made of them needs no quotes.
bool is_plain(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || (byte != 0 && std::strchr("@%+=:,./-_", byte) != nullptr);
}

void append_hex(std::string& out, unsigned char byte) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  out.append(escape, 4);
}

// An argument as standard error names it: in single quotes, a control byte as \xHH, so that
// no byte of it acts on the terminal.
std::string quoted(std::string_view argument) {
  std::string out = "'";
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_control(byte)) {
      append_hex(out, byte);
    } else {
      out += c;
    }
  }
  return out + "'";
}

// An argument as a shell takes it back: as it is when it needs no quotes, in single quotes
// otherwise, and as $'...' with \xHH for a control byte (so that it still acts on nothing).
std::string shell_word(std::string_view argument) {
  bool plain = !argument.empty();
  bool control = false;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    plain = plain && is_plain(byte);
    control = control || is_control(byte);
  }
  if (plain) return std::string(argument);
  std::string out = control ? "$'" : "'";
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (control && is_control(byte)) {
      append_hex(out, byte);
    } else if (control && (c == '\\' || c == '\'')) {
      out += '\\';
      out += c;
    } else if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The refusal of a command line: why, the command that takes it as a name, then the usage.
std::string refusal(std::string_view why, int argc, const char* const* argv) {
  std::string text(k_program_prefix);
  text += why;
  text += " (a name that begins with '-' follows '--': ulpurge --";
  for (int i = 1; i < argc; ++i) {
    text += ' ';
    text += shell_word(argv[i]);
  }
  text += ")\n";
  text += k_usage;
  return text;
}

bool is(const char* argument, std::string_view option) {
  return argument == option;
}

}  // namespace

CommandLine read_command_line(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr || argv[1][0] != '-') return {};
  const char* first = argv[1];
  if (is(first, "--")) return {UnixOption::none, 2, {}};
  if (is(first, "-n") || is(first, "--dry-run")) {
    const int from = argc > 2 && is(argv[2], "--") ? 3 : 2;
    return {UnixOption::dry_run, from, {}};
  }
  const bool help = is(first, "-h") || is(first, "--help");
  if (help || is(first, "--version")) {
    if (argc == 2) return {help ? UnixOption::help : UnixOption::version, argc, {}};
    return {UnixOption::refused, argc,
            refusal("option " + quoted(first) + " takes no arguments, but " + quoted(argv[2]) +
                        " follows it",
                    argc, argv)};
  }
  return {UnixOption::refused, argc, refusal("unknown option " + quoted(first), argc, argv)};
}

std::string name_tail(const CommandLine& line, int argc, const char* const* argv,
                      name::Typed typed) {
  // The argument before the name's first word stands where the program's name stands.
  const int before = line.name_from - 1;
  return name::command_tail(argc - before, argv + before, typed);
}

std::string output_failure(int system_error) {
  return std::string(k_program_prefix) +
         "cannot write to standard output: " + std::strerror(system_error) + "\n";
}

int answer(UnixOption option, const StandardStreams& streams) {
  const std::string text = option == UnixOption::help ? help_text() : std::string(k_version);
  int error = streams.out(text);
  // A failure that the system reports only at the close counts as much as a refused write.
  const int closed = streams.close_out();
  if (error == 0) error = closed;
  if (error == 0) return 0;
  streams.err(output_failure(error));
  return k_status_output_failed;
}

std::string help_text() {
  std::string text(k_usage);
  text += "\n";
  text +=
      "Run in a bulletin board's folder, removes every line of the upload log whose\n"
      "uploader's name (from column 20) is NAME, keeps the log as it was as the\n"
      "backup log, and shows \"";
  text += k_found;
  text +=
      "NAME\" on the terminal for each removed line.\n"
      "NAME is folded to upper case; JOHN SMITH also removes JOHN SMITHSON.\n"
      "Every completed run replaces the backup log, even one that removes nothing:\n"
      "look first with -n.\n"
      "\n"
      "  -n, --dry-run NAME  print the lines a run would remove on standard output\n"
      "                      and change nothing\n"
      "  --                  the name follows, even one that begins with '-'\n"
      "  -h, --help          this help\n"
      "  --version           the version\n"
      "\n"
      "Only the first argument is an option (and a '--' right after -n); the words\n"
      "after it are the name. A name that begins with '-' follows '--':\n"
      "ulpurge -- -bob\n"
      "\n"
      "Exit status:\n"
      "  A run exits with 0 on every ending: the screen says how it went.\n"
      "  A refused option exits with 2, with nothing touched.\n"
      "  A run ended by Ctrl+C ends by SIGINT (status 130 in a shell).\n"
      "  --dry-run exits with 0 when some lines would be removed, 1 when none would,\n"
      "  2 when there is no upload log, it cannot be read, or NAME is too short.\n"
      "  --help and --version exit with 0, or 1 when standard output does not take\n"
      "  the answer.\n"
      "\n"
      "Files, in the current folder:\n";
  const auto file = [&](std::string_view name, std::string_view what) {
    text += "  ";
    text += name;
    text.append(14 - name.size(), ' ');
    text += what;
    text += '\n';
  };
  file(log::k_upload_log_name, "the upload log");
  file(log::k_backup_log_name, "the backup log: the upload log as it was before the last");
  file("", "completed run");
  file(log::k_work_file_name, "the work file, gone after a completed run");
  text +=
      "\n"
      "man ulpurge describes every message.\n";
  return text;
}

}  // namespace ulpurge::run
