#include "core/bounded_json.hpp"

#include <string>

namespace shell {

namespace {
struct TooDeep {};
}  // namespace

Result<Json> parse_bounded_json(std::string_view text) {
  // The parser itself keeps its stack on the heap; the callback stops it
  // before a value deeper than the limit is begun.
  auto bound = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= kJsonDepthLimit)
      throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(text, bound);
  } catch (const TooDeep&) {
    return fail(std::string(kJsonTooDeep));
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace shell
