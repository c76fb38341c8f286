// The generator's text matches: what it takes from the built page, which settings
// and names it accepts, and the ${NAME} references it replaces.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gen_text.hpp"

namespace {

using tools::first_asset_reference;

TEST(GenText, FindsTheFirstTagThatNamesAnAsset) {
  struct Case {
    const char* html;
    std::optional<std::string> script;
  } cases[] = {
      {R"(<script type="module" crossorigin src="/assets/index-A1.js"></script>)", "/assets/index-A1.js"},
      // A tag without one is passed over for the next.
      {R"(<script>let a = 1;</script><script src="/assets/b.js"></script>)", "/assets/b.js"},
      // Of one tag's attributes, the last that qualifies.
      {R"(<script src="/assets/a.js" data-x src="/assets/b.js">)", "/assets/b.js"},
      // Only up to the tag's ">"; a tag left open reads to the end.
      {R"(<script><p src="/assets/a.js">)", std::nullopt},
      {R"(<script src="/assets/a.js")", "/assets/a.js"},
      // The name must start a word and be followed by ="; case matters.
      {R"(<script xsrc="/assets/a.js">)", std::nullopt},
      {R"(<script-x src="/assets/a.js">)", "/assets/a.js"},
      {R"(<script src='/assets/a.js'>)", std::nullopt},
      {R"(<script src = "/assets/a.js">)", std::nullopt},
      {R"(<SCRIPT src="/assets/a.js">)", std::nullopt},
      {R"(<script SRC="/assets/a.js">)", std::nullopt},
      // Under /assets/, a name before the extension, the value closed.
      {R"(<script src="/assets/.js">)", std::nullopt},
      {R"(<script src="/assets/x.js?v=1">)", std::nullopt},
      {R"(<script src="/assets/x.mjs">)", std::nullopt},
      {R"(<script src="/other/x.js">)", std::nullopt},
      {R"(<script src="/assets/x.js)", std::nullopt},
      {R"(<script src="/assets/a>b.js">)", "/assets/a>b.js"},
      {R"(<script src="/assets/sub/x.js">)", "/assets/sub/x.js"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_asset_reference(c.html, "<script", "src", ".js"), c.script) << c.html;
  EXPECT_EQ(first_asset_reference(R"(<link rel="icon" href="/x.png"><link rel="stylesheet" href="/assets/s.css">)",
                                  "<link", "href", ".css"),
            "/assets/s.css");
}

TEST(GenText, ReadsTheScriptElementsInAnyCase) {
  struct Case {
    const char* html;
    std::vector<std::pair<std::string, std::string>> elements;  // attributes, text
  } cases[] = {
      {R"(<script type="module" src="/a.js"></script><script>x()</script>)",
       {{R"( type="module" src="/a.js")", ""}, {"", "x()"}}},
      {"<SCRIPT Type=x>a\n<b>\n</Script>", {{" Type=x", "a\n<b>\n"}}},
      // The text ends at the first closing tag; what follows it is page again.
      {"<script>a</script>b</script><script>c</script>", {{"", "a"}, {"", "c"}}},
      // Only the element's own name, and only when it is closed.
      {"<scripts>a</script><script>b</script>", {{"", "b"}}},
      {"<script_>a</script>", {}},
      {"<script>never closed", {}},
      {"<script", {}},
      {"<script\n>a</script >", {}},
      {"<script\n>a</script>", {{"\n", "a"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : tools::script_elements(c.html)) got.emplace_back(e.attributes, e.text);
    EXPECT_EQ(got, c.elements) << c.html;
  }
}

TEST(GenText, AcceptsOriginsAndSchemesOnly) {
  for (const char* ok : {"https://service.harbourfox.example", "http://localhost:8080", "http://127.0.0.1", "https://a",
                         "http://x-y.z:1"})
    EXPECT_TRUE(tools::is_origin(ok)) << ok;
  for (const char* bad : {"https://service.harbourfox.example/", "https://h/api", "ftp://h", "https:/h", "https://",
                          "https://:80", "http://h:", "http://h:8o", "http://h:80:81", "http://a_b", "HTTP://h",
                          " https://h", "https://h ", "https://user@h"})
    EXPECT_FALSE(tools::is_origin(bad)) << bad;
  for (const char* ok : {"harbourfox", "a", "x+y.z-1"}) EXPECT_TRUE(tools::is_url_scheme(ok)) << ok;
  for (const char* bad : {"", "1x", "-x", "Harbourfox", "harbour fox", "h_f", "hf:"})
    EXPECT_FALSE(tools::is_url_scheme(bad)) << bad;
}

TEST(GenText, ReplacesEveryNameReferenceAndLeavesTheRest) {
  const auto value = [](const std::string& name) { return "<" + name + ">"; };
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"${A}", "<A>"},
      {"x${A_1}y${b}z", "x<A_1>y<b>z"},
      {"${A}${B}", "<A><B>"},
      {"$${A}", "$<A>"},
      {"${${A}}", "${<A>}"},
      {"${}", "${}"},
      {"${A", "${A"},
      {"${A-B}", "${A-B}"},
      {"${ A}", "${ A}"},
      {"$A {A}", "$A {A}"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::substitute_names(c.text, value), c.out) << c.text;
  // From left to right: a lookup that fails stops at the first name.
  std::vector<std::string> asked;
  tools::substitute_names("${B}a${A}", [&](const std::string& name) {
    asked.push_back(name);
    return std::string();
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"B", "A"}));
}

}  // namespace
