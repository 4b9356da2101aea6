#include <gtest/gtest.h>

#include "server/account/oauth_flow.hpp"
#include "server/account/result_page.hpp"
#include "server/settings.hpp"
#include "server/text.hpp"

namespace bridge {
namespace {

TEST(Pkce, MatchesTheRfc7636Vector) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshPairsHaveTheirLengthsAndTheUrlSafeAlphabet) {
  const auto [verifier, challenge] = generate_pkce();
  const auto [verifier2, challenge2] = generate_pkce();
  EXPECT_EQ(verifier.size(), 86u);
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(random_url_token(32).size(), 43u);
  EXPECT_NE(verifier, verifier2);
  EXPECT_EQ(pkce_challenge(verifier), challenge);
  for (char c : verifier + challenge)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
}

TEST(AuthorizationUrl, HasItsParametersInOrderAndFormEncoded) {
  Settings s;
  s.api_host = "https://apis.roblox.com";
  s.client_id = "1234567890123456789";
  s.redirect_uri = "http://localhost:5330/roblox/callback";
  EXPECT_EQ(authorization_url(s, "state_-1", "chal-_1"),
            "https://apis.roblox.com/oauth/v1/authorize?client_id=1234567890123456789"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A5330%2Froblox%2Fcallback"
            "&scope=openid+profile+asset%3Aread+asset%3Awrite&response_type=code"
            "&state=state_-1&code_challenge=chal-_1&code_challenge_method=S256");
}

TEST(Text, FormEncoding) {
  struct Case {
    std::string in, out;
  } cases[] = {{"aZ09_.-~", "aZ09_.-~"}, {"a b", "a+b"}, {"a+b", "a%2Bb"}, {"/:?&=#%", "%2F%3A%3F%26%3D%23%25"},
               {"é", "%C3%A9"},          {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(form_encode(c.in), c.out) << c.in;
  EXPECT_EQ(percent_encode_segment("a b/c"), "a%20b%2Fc");
}

TEST(Text, Base64) {
  EXPECT_EQ(base64_standard("id:secret"), "aWQ6c2VjcmV0");
  EXPECT_EQ(base64_standard("ab"), "YWI=");
  EXPECT_EQ(base64_url_unpadded("\xfb\xff"), "-_8");
}

TEST(Text, FirstCharactersCountCodePoints) {
  EXPECT_EQ(first_characters("abcdefghij", 8), "abcdefgh");
  EXPECT_EQ(first_characters("abc", 8), "abc");
  EXPECT_EQ(first_characters("ééééééééé", 8), "éééééééé");
  EXPECT_EQ(first_characters("🪑🪑🪑", 2), "🪑🪑");
  EXPECT_EQ(character_count("a\xff"), 2u);
}

TEST(Text, AsciiJsonStringLiteral) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {"</script><b>&", R"("\u003c/script\u003e\u003cb\u003e\u0026")"},
      {"é€", R"("\u00e9\u20ac")"},
      {"🪑", R"("\ud83e\ude91")"},
      {"'/", R"("'/")"},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_json_string_literal(c.in), c.out) << c.in;
}

TEST(ResultPage, HtmlEscaping) {
  EXPECT_EQ(html_escape(R"(<a href="x">Tom & 'Jerry'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#x27;Jerry&#x27;&lt;/a&gt;");
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(html_escape("Анна 🪑"), "Анна 🪑");
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(ResultPage, SuccessPage) {
  const std::string page = result_page("success", "Анна <3");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_TRUE(contains(page, "<title>Ondrix Roblox Bridge - Connected</title>"));
  EXPECT_TRUE(contains(page, "<div class=\"icon\">&#10003;</div>"));
  EXPECT_TRUE(contains(page, "<h1>Connected to Roblox!</h1>"));
  EXPECT_TRUE(contains(page, "<p>Welcome, Анна &lt;3</p>"));
  EXPECT_TRUE(contains(page, "<p>You can close this window and return to Ondrix.</p>"));
  EXPECT_TRUE(contains(page, "This window will close automatically.</p>"));
  EXPECT_TRUE(contains(page, "postMessage({ type: \"ROBLOX_OAUTH_SUCCESS\" }, \"*\")"));
  EXPECT_TRUE(contains(page, "setTimeout(function () { window.close(); }, 2000);"));
  EXPECT_FALSE(contains(page, "max-width"));
  EXPECT_TRUE(contains(result_page("success", ""), "<p>Welcome, </p>"));
}

TEST(ResultPage, ErrorPageKeepsAnyMessageInsideItsScript) {
  const std::string message = "Token exchange failed: 400 </script><script>alert(\"x\")</script> é";
  const std::string page = result_page("error", message);
  EXPECT_TRUE(contains(page, "<title>Ondrix Roblox Bridge - Error</title>"));
  EXPECT_TRUE(contains(page, "<div class=\"icon\">&#10007;</div>"));
  EXPECT_TRUE(contains(page, "<h1>Connection Failed</h1>"));
  EXPECT_TRUE(contains(
      page, "<p>Token exchange failed: 400 &lt;/script&gt;&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; é</p>"));
  EXPECT_TRUE(contains(page,
                       "error: \"Token exchange failed: 400 "
                       "\\u003c/script\\u003e\\u003cscript\\u003ealert(\\\"x\\\")\\u003c/script\\u003e \\u00e9\""));
  // Exactly one script element: the message cannot close it early.
  EXPECT_EQ(page.find("</script>"), page.rfind("</script>"));
  EXPECT_FALSE(contains(page, "setTimeout"));
  EXPECT_TRUE(contains(page, "max-width: 500px;"));
  EXPECT_TRUE(contains(page, "color: #ff6b6b;"));
  EXPECT_TRUE(contains(page, "word-break: break-all;"));
  EXPECT_TRUE(contains(result_page("anything else", "x"), "Connection Failed"));
}

}  // namespace
}  // namespace bridge
