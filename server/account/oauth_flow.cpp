#include "server/account/oauth_flow.hpp"

#include <stdexcept>

#include <openssl/rand.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include "server/account/account.hpp"
#include "server/account/callback_error.hpp"
#include "server/account/result_page.hpp"
#include "server/account/roblox_auth.hpp"
#include "server/log_text.hpp"
#include "server/outbound/outbound_client.hpp"
#include "server/platform/program_files.hpp"
#include "server/roblox/roblox_call.hpp"
#include "server/roblox/roblox_error.hpp"
#include "server/roblox/roblox_paths.hpp"
#include "server/roblox/token_answer.hpp"
#include "server/service/service_frame.hpp"
#include "server/text.hpp"

namespace bridge {
namespace asio = boost::asio;
using nlohmann::json;

std::string random_url_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("Secure random source unavailable");
  return base64_url_unpadded(raw);
}

std::string pkce_challenge(const std::string& code_verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size(), digest);
  return base64_url_unpadded(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::pair<std::string, std::string> generate_pkce() {
  std::string verifier = random_url_token(64);
  std::string challenge = pkce_challenge(verifier);
  return {std::move(verifier), std::move(challenge)};
}

std::string authorization_url(const Settings& settings, const std::string& state, const std::string& code_challenge) {
  return oauth_authorize_url(settings.api_host) + "?" +
         form_encode_pairs({{"client_id", settings.client_id},
                            {"redirect_uri", settings.redirect_uri},
                            {"scope", SCOPES},
                            {"response_type", "code"},
                            {"state", state},
                            {"code_challenge", code_challenge},
                            {"code_challenge_method", "S256"}});
}

namespace {

// Adds a pending authorization and logs; the URL to open.
std::string new_authorization(Account& account, const ServiceFrame& frame) {
  if (!frame.settings().has_oauth_client())
    throw HttpError(503, oauth_not_set_up_detail(frame.settings(), settings_file_to_edit(program_folder())));
  const double now = frame.now();
  std::string oauth_state = random_url_token(32);
  auto [verifier, challenge] = generate_pkce();
  account.pending_authorizations().add(oauth_state, std::move(verifier), now);
  std::string url = authorization_url(frame.settings(), oauth_state, challenge);
  frame.log("[OAuth] Generated auth URL for popup");
  return url;
}

Response result_page_response(unsigned status, std::string_view kind, std::string_view message) {
  Response r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = result_page(kind, message);
  return r;
}

// Roblox answered something unusable: said in one line and answered 502.
[[noreturn]] void refuse_answer(const ServiceFrame& frame, const RobloxAnswerError& e) {
  frame.log("[OAuth] " + log_text(e.what()));
  throw HttpError(502, e.what());
}

}  // namespace

asio::awaitable<Response> roblox_authorize(Account& account, const ServiceFrame& frame, const Request&) {
  co_return json_response({{"auth_url", new_authorization(account, frame)}});
}

asio::awaitable<Response> connect(Account& account, const ServiceFrame& frame, const Request&) {
  const std::string url = new_authorization(account, frame);
  frame.log("[OAuth] Opening browser for authorization...");
  frame.open_url(url);
  co_return json_response({{"success", true}, {"message", "Authorization page opened in browser"}});
}

asio::awaitable<Response> oauth_callback(Account& account, const ServiceFrame& frame, OutboundClient& outbound,
                                         const Request& request, std::function<void()> connected) {
  // Roblox sends the browser back without a code when the sign-in ended there.
  if (const auto error = request.query_param("error"); error && !request.query_param("code")) {
    if (const auto oauth_state = request.query_param("state")) account.pending_authorizations().take(*oauth_state);
    const CallbackError ended = callback_error(*error, request.query_param("error_description").value_or(""));
    frame.log(ended.log_line);
    co_return result_page_response(400, "error", ended.page_message);
  }
  const auto params = required_queries(request, {"code", "state"});
  const std::string& code = params[0];
  const std::string& oauth_state = params[1];
  frame.log("[OAuth] Callback received. State: " + log_text(first_characters(oauth_state, 8)) +
            "..., Code: " + log_text(first_characters(code, 8)) + "...");

  // Used up before the exchange, so a state works once even when the exchange fails.
  const auto verifier = account.pending_authorizations().take(oauth_state);
  if (!verifier) co_return result_page_response(400, "error", "Invalid state parameter. Please try again.");

  auto client = outbound.get();
  HttpRequest exchange = client_form_post(oauth_token_url(frame.settings().api_host), frame.settings(),
                                          form_encode_pairs({{"grant_type", "authorization_code"},
                                                             {"code", code},
                                                             {"redirect_uri", frame.settings().redirect_uri},
                                                             {"code_verifier", *verifier}}));
  HttpResponse token_answer;
  json tokens;
  try {
    token_answer = co_await send_to_roblox(*client, std::move(exchange), "token answer");
    if (token_answer.status == 200) tokens = parse_roblox_json(token_answer.body, "token answer");
  } catch (const RobloxAnswerError& e) {
    refuse_answer(frame, e);
  }
  if (token_answer.status != 200) {
    // Roblox's own words (RFC 6749's error and error_description), not its JSON.
    const std::string said = roblox_error_text(token_answer.body);
    const std::string message = "Token exchange failed: " + std::to_string(token_answer.status) + " " + said;
    frame.log("[OAuth] Token exchange failed: " + std::to_string(token_answer.status) + " " + log_text(said));
    co_return result_page_response(400, "error", message);
  }
  // Read whole before anything is done with it: a bad answer is refused before userinfo.
  TokenAnswer received = read_token_answer(tokens, "token answer");
  frame.log("[OAuth] Token received successfully!");

  HttpRequest userinfo;
  userinfo.url = oauth_userinfo_url(frame.settings().api_host);
  userinfo.headers = {{"Authorization", "Bearer " + received.access_token}};
  HttpResponse userinfo_answer;
  json claims;
  try {
    userinfo_answer = co_await send_to_roblox(*client, std::move(userinfo), "userinfo answer");
    if (userinfo_answer.status == 200) claims = parse_roblox_json(userinfo_answer.body, "userinfo answer");
  } catch (const RobloxAnswerError& e) {
    refuse_answer(frame, e);
  }
  UserinfoAnswer user;  // no claims when userinfo refused
  if (userinfo_answer.status == 200) {
    user = read_userinfo_answer(claims);
    frame.log("[OAuth] User: " + (user.preferred_username ? log_text(*user.preferred_username) : "unknown"));
  }

  UserTokens record;
  record.access_token = std::move(received.access_token);
  record.refresh_token = std::move(received.refresh_token);
  record.expires_at = frame.now() + received.expires_in;
  record.user_info = UserInfo{user.sub.value_or(""), user.preferred_username.value_or(""), user.name.value_or("")};
  account.tokens().set(std::move(record));
  if (connected) connected();

  const std::string name = user.name.value_or(user.preferred_username.value_or("User"));
  co_return result_page_response(200, "success", text_excerpt(name));  // the page quotes a long name's start
}

}  // namespace bridge
