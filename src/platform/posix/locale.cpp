#include <locale.h>

#include "platform/platform_locale.h"

namespace platform {
namespace {

// The C locale as an object, made once (newlocale of "C" cannot fail for lack
// of locale files). Null only where the system could not allocate it; the
// thread then keeps its locale.
locale_t cLocale() {
  static const locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return made;
}

}  // namespace

cLocaleOnThisThread::cLocaleOnThisThread() : previous_(nullptr), mode_(0) {
  if (cLocale() != static_cast<locale_t>(nullptr)) previous_ = uselocale(cLocale());
}

cLocaleOnThisThread::~cLocaleOnThisThread() {
  if (previous_ != nullptr) uselocale(static_cast<locale_t>(previous_));
}

}  // namespace platform
