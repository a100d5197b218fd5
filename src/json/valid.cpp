#include "json/json.h"

namespace dravik::json {

bool Valid(std::string_view text) {
  // The parser Parse runs, in its accepting mode: strict, no comments, and
  // out-of-range numbers refused.
  return Value::accept(text.begin(), text.end(), /*ignore_comments=*/false);
}

}  // namespace dravik::json
