// The procedure endpoint: batches, tokens, inputs and their failures.
#include "service_fixture.hpp"

namespace devservice_test {
namespace {

// The answers come back as an array in the order of the comma-joined paths, so a.body[0..2] match
// the three calls. An empty undefined list builds the same envelope as one without it.
TEST_F(DevServiceTest, ThreeCallBatchIsAnsweredInOrder) {
  // The expected name, plant and device count below hold for whichever machine the demo catalog
  // lists first.
  Json machines = q1("catalog.listMachines", nullptr, programmer_token_);
  std::string m01 = machines[0]["id"];
  auto a = query({{"catalog.getMachine", envelope(Json{{"id", m01}})},
                  {"component.list", envelope(nullptr, {})},
                  {"cr.listByMachine", envelope(Json{{"machineId", m01}, {"activeOnly", true}})}},
                 programmer_token_);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  ASSERT_EQ(a.body.size(), 3u);
  const Json& machine = data_of(a.body[0]);
  EXPECT_EQ(machine["name"], "M01-FrameWelder");
  // getMachine answers with its cell, line and plant nested inside the machine.
  EXPECT_EQ(machine["cell"]["line"]["plant"]["name"], "Harbour Works North");
  EXPECT_EQ(machine["devices"].size(), 3u);
  EXPECT_TRUE(data_of(a.body[1]).is_array());
  const Json& crs = data_of(a.body[2]);
  ASSERT_EQ(crs.size(), 2u);  // the closed one is left out
  for (const auto& cr : crs) EXPECT_NE(cr["status"], "closed");

  // A query without input sends the absent value; an unknown id answers nothing.
  auto none = query({{"catalog.getMachine", envelope(Json{{"id", "no-such-machine"}})}}, programmer_token_);
  // The status is not checked here; only the data is, which comes back null rather than as an
  // error element.
  EXPECT_TRUE(data_of(none.body[0]).is_null());
}

TEST_F(DevServiceTest, AnswersGoUncompressedToAClientThatAcceptsCompression) {
  auto c = client();
  // Without this, httplib would undo any encoding itself, so a compressed answer would look the
  // same as a plain one.
  c.set_decompress(false);
  auto headers = auth(programmer_token_);
  headers.emplace("Accept-Encoding", "deflate, gzip, br, zstd");
  auto r = c.Get("/api/trpc/catalog.listPlants?batch=1&input=%7B%7D", headers);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Content-Encoding")) << r->get_header_value("Content-Encoding");
  // rfind with position 0 is a prefix test, so a charset parameter after the media type still
  // passes.
  EXPECT_EQ(r->get_header_value("Content-Type").rfind("application/json", 0), 0u);
  EXPECT_FALSE(Json::parse(r->body, nullptr, false).is_discarded());
}

TEST_F(DevServiceTest, UnknownProcedureFailsOnlyItsOwnCall) {
  auto a =
      query({{"catalog.listPlants", envelope(nullptr)}, {"catalog.nothingHere", envelope(nullptr)}}, programmer_token_);
  // A batch whose calls end differently answers 207, while the same unknown call alone answers 404
  // below.
  EXPECT_EQ(a.status, 207);
  ASSERT_EQ(a.body.size(), 2u);
  EXPECT_TRUE(data_of(a.body[0]).is_array());
  const Json& e = error_of(a.body[1]);
  EXPECT_EQ(e["data"]["code"], "NOT_FOUND");
  EXPECT_EQ(e["code"], -32004);
  EXPECT_EQ(e["message"], "No procedure found on path \"catalog.nothingHere\"");

  auto single = query({{"catalog.nothingHere", envelope(nullptr)}}, programmer_token_);
  EXPECT_EQ(single.status, 404);
}

TEST_F(DevServiceTest, MissingOrBadTokenIsUnauthorized) {
  Json user = login(kLead)["user"];
  devservice::User lead{user["id"], kLead, user["name"], {"lead"}};
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Issued nine hours in the past, this token is expected to be refused as expired rather than as
  // invalid.
  std::string expired = service_->issue_token(lead, now - 9 * 3600);
  // Everything up to and including the last '.' is kept and the part after it is replaced, so the
  // token is still well formed but fails its check.
  std::string forged = lead_token_.substr(0, lead_token_.rfind('.') + 1) + devservice::base64url_encode("forged");

  struct Case {
    std::string token, message;
  };
  // An empty token makes auth() send no Authorization header, which gives "Not signed in" rather
  // than "Invalid token".
  for (const Case& c : {Case{"", "Not signed in"}, Case{"garbage", "Invalid token"}, Case{expired, "Token expired"},
                        Case{forged, "Invalid token"}}) {
    auto a = query({{"catalog.listPlants", envelope(nullptr)}}, c.token);
    EXPECT_EQ(a.status, 401) << c.token;
    EXPECT_EQ(error_of(a.body[0])["data"]["code"], "UNAUTHORIZED");
    EXPECT_EQ(error_of(a.body[0])["message"], c.message);
  }

  // The session check: a plain GET without batch or input.
  EXPECT_EQ(get("/api/trpc/catalog.listPlants", "").status, 401);
  auto plain = get("/api/trpc/catalog.listPlants", programmer_token_);
  EXPECT_EQ(plain.status, 200);
  // Without batch the body is a single element rather than an array, so data_of reads it directly.
  EXPECT_TRUE(data_of(plain.body).is_array());
}

TEST_F(DevServiceTest, BadInputsGetClearErrors) {
  struct Case {
    std::string url;
    bool post;
    std::string body;
    int status;
    std::string code, message;
  };
  const Case cases[] = {
      {"/api/trpc/commit.get?batch=1&input=" + percent_encode("{\"0\":"), false, "", 400, "PARSE_ERROR",
       "Input is not valid JSON"},
      {"/api/trpc/commit.get?batch=1&input=" + percent_encode(R"({"0":{"json":{"id":7}}})"), false, "", 400,
       "BAD_REQUEST", "Invalid input: \"id\" must be a string"},
      {"/api/trpc/commit.get?batch=1&input=" + percent_encode(R"({"0":{"id":"x"}})"), false, "", 400, "BAD_REQUEST",
       "Invalid input envelope: Malformed envelope: missing json"},
      {"/api/trpc/commit.get?batch=1", false, "", 400, "BAD_REQUEST", "Invalid input: expected an object"},
      {"/api/trpc/catalog.listPlants?batch=1", true, "{}", 405, "METHOD_NOT_SUPPORTED", "Queries are sent with GET"},
      {"/api/trpc/component.checkout?batch=1", true, R"({"0":{"json":{"componentId":"nope"}}})", 404, "NOT_FOUND",
       "Component not found"},
      // The caller is checked before the input is read.
      {"/api/trpc/commit.get?batch=1&input=" + percent_encode("{\"0\":"), false, "", 401, "UNAUTHORIZED",
       "Not signed in"},
  };
  for (const auto& c : cases) {
    // The UNAUTHORIZED row sends no token with the same broken JSON as the first row, so its 401
    // instead of 400 shows that the caller is checked first.
    const std::string& token = c.code == "UNAUTHORIZED" ? std::string() : programmer_token_;
    Answer a =
        c.post ? parse(client().Post(c.url.c_str(), auth(token), c.body, "application/json")) : get(c.url, token);
    EXPECT_EQ(a.status, c.status) << c.url;
    // ASSERT ends the test on a body that is not an array, before it is indexed below.
    ASSERT_TRUE(a.body.is_array()) << c.url << " " << a.body.dump();
    EXPECT_EQ(error_of(a.body[0])["data"]["code"], c.code) << c.url;
    EXPECT_EQ(error_of(a.body[0])["message"], c.message) << c.url;
  }

  // A batch URL beyond the server's limit is refused as a whole, in the procedure form.
  auto huge = get("/api/trpc/commit.get?batch=1&input=" + std::string(20000, 'a'), programmer_token_);
  EXPECT_EQ(huge.status, 414);
  // A 414 answer is one error object, not a batch array, so error_of reads the body itself.
  EXPECT_EQ(error_of(huge.body)["data"]["code"], "BAD_REQUEST");
  EXPECT_TRUE(error_of(huge.body)["code"].is_number());
}

TEST_F(DevServiceTest, NestedInputIsRefusedAndTheServiceGoesOn) {
  // nested(3) is "[[[]]]": depth openers followed by as many closers.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto checkout = [&](int depth) {
    std::string body = R"({"0":{"json":{"componentId":)" + nested(depth) + "}}}";
    return parse(
        client().Post("/api/trpc/component.checkout?batch=1", auth(programmer_token_), body, "application/json"));
  };
  // 60000 levels is far beyond the 512-level limit in the expected message.
  auto deep = checkout(60000);
  EXPECT_EQ(deep.status, 400);
  EXPECT_EQ(error_of(deep.body[0])["data"]["code"], "BAD_REQUEST");
  EXPECT_EQ(error_of(deep.body[0])["message"], "Input is nested deeper than 512 levels");
  // Within the limit the input is read and judged as usual.
  auto within = checkout(500);
  // At 500 levels the parse succeeds, and the request then fails only because componentId is an
  // array.
  EXPECT_EQ(error_of(within.body[0])["message"], "Invalid input: \"componentId\" must be a string");
  // A later ordinary query still succeeds, so the refused deep input did not stop the service.
  EXPECT_FALSE(q1("catalog.listPlants", nullptr, programmer_token_).empty());
}

}  // namespace
}  // namespace devservice_test
