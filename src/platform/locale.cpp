/*
 * Loads the named locale as a separate object, compares its character set's name and frees it.
 */
#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace ulpurge::platform {

bool locale_is_utf8(const char* name) {
  const locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  // The string compared above belongs to the locale.
  freelocale(locale);
  return utf8;
}

}  // namespace ulpurge::platform
