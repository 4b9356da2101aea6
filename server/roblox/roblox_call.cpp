#include "server/roblox/roblox_call.hpp"

namespace bridge {
namespace asio = boost::asio;

void bound_roblox_answer(HttpRequest& request) { request.max_body = MAX_ROBLOX_ANSWER_BYTES; }

asio::awaitable<HttpResponse> send_to_roblox(HttpClient& client, HttpRequest request, std::string what) {
  bound_roblox_answer(request);
  try {
    HttpResponse answer = co_await client.send(std::move(request));
    co_return answer;
  } catch (const BodyTooLarge&) {
    throw RobloxAnswerError(roblox_answer_too_large(what));
  }
}

}  // namespace bridge
