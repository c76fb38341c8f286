// Sign-in: the token and its claims, or the reason it is refused.
#include "service_fixture.hpp"

namespace devservice_test {
namespace {

// The token's middle segment decodes to JSON claims whose expiry is eight hours out and whose
// subject is the user id.
TEST_F(DevServiceTest, SignInAnswersTokenAndUserOrTheReason) {
  Json ok = login(kProgrammer);
  std::string token = ok["token"];
  auto first = token.find('.'), second = token.find('.', first + 1);
  ASSERT_NE(second, std::string::npos);
  auto claims = devservice::base64url_decode(token.substr(first + 1, second - first - 1));
  ASSERT_TRUE(claims);
  Json c = Json::parse(*claims);
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // 5 seconds are allowed for the time between issuing and checking.
  EXPECT_NEAR(c["exp"].get<double>(), now + 8 * 3600, 5);
  EXPECT_EQ(ok["user"]["name"], "Dana Programmer");
  EXPECT_EQ(ok["user"]["roles"], Json::array({"programmer"}));
  EXPECT_EQ(ok["user"]["id"], c["sub"]);

  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // A wrong password, an unknown email and an email with an inserted space all get the same 401
  // message. A missing password or a body that is not JSON gets 400.
  const Case failures[] = {
      {Json{{"email", kProgrammer}, {"password", "wrong"}}.dump(), 401, "Invalid email or password"},
      {Json{{"email", "nobody@demo.harbourfox.example"}, {"password", kPassword}}.dump(), 401,
       "Invalid email or password"},
      {Json{{"email", kProgrammer.substr(0, 3) + " " + kProgrammer.substr(3)}, {"password", kPassword}}.dump(), 401,
       "Invalid email or password"},
      {Json{{"email", kProgrammer}}.dump(), 400, "Email and password are required"},
      {"not json", 400, "Request body must be a JSON object"},
  };
  for (const auto& f : failures) {
    // These are sent without a token, as a client that is not yet signed in would send them.
    auto r = parse(client().Post("/api/auth/desktop-login", f.body, "application/json"));
    EXPECT_EQ(r.status, f.status) << f.body;
    EXPECT_EQ(r.body.value("error", ""), f.error) << f.body;
  }
}

}  // namespace
}  // namespace devservice_test
