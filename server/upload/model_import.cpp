#include "server/upload/model_import.hpp"

#include "server/text.hpp"

#include <chrono>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include "server/account/account.hpp"
#include "server/history/upload_history.hpp"
#include "server/http/caller_link.hpp"
#include "server/http/service_frame.hpp"
#include "server/log/log.hpp"
#include "server/log_text.hpp"
#include "server/outbound/outbound_client.hpp"
#include "server/roblox/roblox_call.hpp"
#include "server/upload/import_format.hpp"
#include "server/upload/model_budget.hpp"
#include "server/upload/upload_outcome.hpp"
#include "server/upload/uploads.hpp"
#include "server/upload/zip_archive.hpp"

namespace bridge {
namespace asio = boost::asio;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr int max_retries = 2;

const char* const too_busy = "Too many models are being imported at once; try again in a minute";

// "10 minutes", "60 seconds" or "1500 ms": whichever is whole.
std::string span_text(std::chrono::milliseconds span) {
  const auto ms = span.count();
  if (ms >= 60'000 && ms % 60'000 == 0) return std::to_string(ms / 60'000) + (ms == 60'000 ? " minute" : " minutes");
  if (ms >= 1'000 && ms % 1'000 == 0) return std::to_string(ms / 1'000) + (ms == 1'000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}

// Nothing has gone to Roblox yet: a caller who left gets nothing created.
void stop_if_caller_gone(const CallerLink& caller) {
  if (caller.gone()) throw CallerGone();
}

// Only absolute http and https URLs are fetched; anything else never reaches libcurl,
// which would otherwise guess a scheme.
void check_model_url(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    if (boost::urls::parse_uri_reference(url))
      throw TransportError("UnsupportedProtocol", "Request URL is missing an 'http://' or 'https://' protocol", false);
    throw std::runtime_error("Invalid model URL");
  }
  const auto scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https)
    throw TransportError("UnsupportedProtocol",
                         "Request URL has an unsupported protocol '" + std::string(parsed->scheme()) + "://'", false);
}

// "<what> is larger than the limit of <n> MB"; the log line also names the setting.
std::string over_limit(const std::string& what, const Settings& settings) {
  return what + " is larger than the limit of " + std::to_string(settings.max_model_mb) + " MB";
}

[[noreturn]] void refuse_over_limit(const ServiceFrame& frame, const std::string& what) {
  const std::string message = over_limit(what, frame.settings());
  frame.log("[Upload] " + message + " (MAX_MODEL_MB)");
  throw HttpError(400, message);
}

void show_progress(const ServiceFrame& frame, std::uint64_t done, std::uint64_t total, bool to_roblox) {
  if (WindowPort* gui = frame.window().get()) gui->post_transfer_progress({done, total, to_roblox});
}

// The model is received in place: into one block reserved from its declared length, or
// into blocks added as it arrives; it is sent to Roblox from there. The download holds
// `share` from its start; once the answer declares its length, the share shrinks to it,
// so a small download that trickles holds only its own size.
asio::awaitable<std::shared_ptr<const ByteBlocks>> download(const ServiceFrame& frame, HttpClient& client,
                                                            const std::string& url, ModelBudget::Share& share,
                                                            std::chrono::milliseconds whole_download,
                                                            const CallerLink& caller) {
  try {
    check_model_url(url);
    HttpRequest request;
    request.url = url;
    request.max_body = frame.settings().max_model_bytes();
    request.body_in_blocks = true;
    request.total_timeout = whole_download;
    request.on_progress = [&frame, &share, &caller](const TransferCounts& c) {
      // A caller who left gets nothing: the transfer ends here and its share is free.
      stop_if_caller_gone(caller);
      if (c.received > 0 && c.receive_total > 0) share.shrink_to(c.receive_total);
      // libcurl holds an answer to its declared length; this only guards the budget.
      if (c.received > share.bytes())
        throw TransportError("RemoteProtocolError", "The answer is longer than its declared length", false);
      show_progress(frame, c.received, c.receive_total, false);
    };
    // The same while the download stalls, when no progress comes.
    request.on_tick = [&caller] { stop_if_caller_gone(caller); };
    HttpResponse answer = co_await client.send(std::move(request));
    if (answer.status != 200) throw HttpError(400, "Failed to download model: " + std::to_string(answer.status));
    co_return std::move(answer.blocks);
  } catch (const TransportError& e) {
    if (e.kind() == "TotalTimeout")
      throw HttpError(408, "Model download timed out: it took longer than " + span_text(whole_download) + " in all");
    if (e.is_timeout()) throw HttpError(408, "Model download timed out");
    frame.log("[Upload] Download network error: " + e.kind() + ": " + log_text(e.what()));
    throw HttpError(502, "Model download failed: " + e.kind());
  } catch (const BodyTooLarge&) {
    refuse_over_limit(frame, "Model download");
  }
}

struct Model {
  std::shared_ptr<const ByteBlocks> bytes;  // the model is bytes[offset, offset + length)
  std::size_t offset = 0;
  std::size_t length = 0;
  std::string upload_format;
  bool inflated = false;  // taken out of a ZIP into bytes of its own
};

struct Extraction {
  std::optional<Model> model;      // nothing when no entry matched
  std::vector<std::string> names;  // every entry, for the refusal
};

// Runs off the service loop: opens the archive, chooses the entry and takes it out.
// The archive, and with it the download, is dropped when this returns, unless the
// entry is stored and is sent straight from the download (no second copy).
asio::awaitable<Extraction> extract(std::shared_ptr<const ByteBlocks> download, std::string format,
                                    std::uint64_t limit) {
  const ZipArchive archive(*download);
  const auto chosen = choose_zip_entry(archive.names(), target_extensions(format));
  if (!chosen) co_return Extraction{std::nullopt, archive.names()};
  Model model;
  model.upload_format = chosen->upload_format;
  if (auto stored = archive.stored_range(chosen->index)) {
    model.bytes = download;
    model.offset = stored->offset;
    model.length = stored->length;
  } else {
    auto entry = std::make_shared<const ByteBlocks>(archive.read(chosen->index, limit));
    model.length = entry->size();
    model.bytes = std::move(entry);
    model.inflated = true;
  }
  co_return Extraction{std::move(model), {}};
}

// Takes the model out of a ZIP archive, or passes the download on as it is.
asio::awaitable<Model> take_model(const UploadParts& parts, std::shared_ptr<const ByteBlocks> download,
                                  const std::string& format, ModelBudget::Share& inflated_share, BudgetWait wait) {
  ServiceFrame& frame = parts.frame;
  if (!looks_like_zip(*download)) {
    frame.log("[Upload] " + log_text(ascii_upper(format)) + " file (" + std::to_string(kilobytes(download->size())) +
              " KB)");
    const std::size_t size = download->size();
    co_return Model{std::move(download), 0, size, format, false};
  }
  frame.log("[Upload] Extracting " + log_text(ascii_upper(format)) + " from ZIP...");
  Extraction found;
  const std::uint64_t limit = frame.settings().max_model_bytes();
  inflated_share = co_await parts.uploads.model_budgets().inflated.take(limit, limit, wait);
  try {
    // Inflating a large entry takes a while: the loop keeps serving meanwhile.
    auto work = extract(std::move(download), format, limit);
    found = co_await asio::co_spawn(frame.background(), std::move(work), asio::use_awaitable);
  } catch (const EntryTooLarge&) {
    refuse_over_limit(frame, "Model in ZIP");
  }
  // A stored entry is sent from the download itself: nothing was inflated.
  inflated_share.shrink_to(found.model && found.model->inflated ? found.model->bytes->capacity() : 0);
  if (!found.model) {
    const std::string names = bracketed_names(found.names);
    frame.log("[Upload] No " + log_text(format) + " found in ZIP: " + log_text(names, 2000));  // a line, not a listing
    throw HttpError(400, "No " + format + " model file found in ZIP. Contents: " + names);
  }
  frame.log("[Upload] Extracted " + ascii_upper(found.model->upload_format) + " (" +
            std::to_string(kilobytes(found.model->length)) + " KB)");
  co_return std::move(*found.model);
}

// Statuses that the local answer cannot carry with a body.
bool can_pass_on(long status) { return status >= 200 && status <= 599 && status != 204 && status != 304; }

HttpRequest asset_creation(const ServiceFrame& frame, const std::string& token, const ImportRequest& request,
                           const std::string& user_id, const Model& model) {
  HttpRequest r;
  r.method = "POST";
  r.url = frame.settings().assets_url();
  r.headers = {{"Authorization", "Bearer " + token}};
  r.multipart = {{"request", std::nullopt, "application/json",
                  std::make_shared<const std::string>(asset_request_json(request, user_id)), 0, std::nullopt},
                 {"fileContent", file_ext_map(model.upload_format), format_to_content_type(model.upload_format),
                  model.bytes, model.offset, model.length}};
  r.on_progress = [&frame](const TransferCounts& c) { show_progress(frame, c.sent, c.send_total, true); };
  bound_roblox_answer(r);
  return r;
}

// Both attempts send the same request; only the attempt number decides on a retry.
asio::awaitable<HttpResponse> upload_with_retry(HttpClient& client, const HttpRequest& request, const LogSink& log) {
  for (int attempt = 1;; ++attempt) {
    try {
      co_return co_await client.send(request);
    } catch (const TransportError& e) {
      if (e.is_timeout()) {
        if (attempt == max_retries) throw HttpError(408, "Upload to Roblox timed out");
        log("[Upload] Roblox upload timed out, retrying (" + std::to_string(attempt) + "/" +
            std::to_string(max_retries) + ")...");
      } else {
        if (attempt == max_retries) {
          log("[Upload] Roblox upload failed after " + std::to_string(max_retries) + " attempts: " + e.kind() + ": " +
              log_text(e.what()));
          throw HttpError(502, "Connection to Roblox lost during upload (" + e.kind() + "). Please try again.");
        }
        log("[Upload] Roblox upload network error (" + e.kind() + "), retrying (" + std::to_string(attempt) + "/" +
            std::to_string(max_retries) + ")...");
      }
    }
  }
}

std::string text_member(const std::optional<UserInfo>& info, std::string UserInfo::*member) {
  return info ? (*info).*member : std::string();
}

// No wait between these, so nobody sees a half-registered upload.
void register_upload(const UploadParts& parts, const std::string& operation_id, const ImportRequest& request) {
  const double now = parts.frame.now();
  parts.uploads.add_operation(operation_id,
                              UploadOperation{"processing", now, std::nullopt, std::nullopt, std::nullopt});
  const auto tokens = parts.account.tokens().snapshot();
  const std::string username = tokens ? text_member(tokens->user_info, &UserInfo::username) : "";
  parts.uploads.session_ids().add(operation_id);
  // The asset exists at Roblox now: a failed save is told, never a reason to hide it.
  std::optional<std::runtime_error> not_saved;
  try {
    parts.history.add(ordered_json{{"id", operation_id},
                                   {"displayName", request.display_name},
                                   {"createdAt", local_iso_time(now)},
                                   {"status", "processing"},
                                   {"assetId", nullptr},
                                   {"assetUrl", nullptr},
                                   {"error", nullptr},
                                   {"robloxUsername", username}});
  } catch (const std::exception& e) {
    not_saved.emplace(e.what());
  }
  if (WindowPort* gui = parts.frame.window().get()) gui->post_upload_event();
  if (not_saved) report_history_not_saved(parts.frame, *not_saved);
}

// Roblox answered the creation with something unusable: one line, and 502.
[[noreturn]] void refuse_creation_answer(const ServiceFrame& frame, const std::string& message) {
  frame.log("[Upload] " + log_text(message));
  throw HttpError(502, message);
}

Response immediate_outcome(const UploadParts& parts, const std::string& operation_id, const json& operation) {
  const ServiceFrame& frame = parts.frame;
  if (auto message = operation_error(operation)) {
    frame.log("[Upload] Immediately failed: " + log_text(*message));
    record_upload_failed(parts, operation_id, *message);
    throw HttpError(400, text_excerpt(*message));  // the record keeps more of it
  }
  const auto asset_id = asset_id_of(operation);
  if (!asset_id) {
    const std::string message = "Upload completed but no Asset ID returned";
    frame.log("[Upload] Done but no assetId: " + log_text(json_excerpt(operation)));
    record_upload_failed(parts, operation_id, message);
    throw HttpError(400, message);
  }
  if (!is_asset_id(*asset_id)) {
    const std::string message = not_an_asset_id(*asset_id);
    frame.log("[Upload] Immediately failed: " + log_text(message));
    record_upload_failed(parts, operation_id, message);
    throw HttpError(502, message);
  }
  const std::string url = asset_page_url(frame.settings().creator_hub_host, *asset_id);
  frame.log("[Upload] Immediately completed: assetId=" + *asset_id);
  record_upload_completed(parts, operation_id, *asset_id, url);
  return completed_answer(operation_id, *asset_id, url);
}

// Everything after the start line: the download, the model, the asset creation.
asio::awaitable<Response> import_started(const UploadParts& parts, const ImportRequest& request,
                                         const std::string& token, const std::string& user_id, CallerLink& caller) {
  ServiceFrame& frame = parts.frame;
  auto client = parts.outbound.get();
  // Every import holds its model's bytes against the budgets, so many at once wait
  // their turn instead of adding up past what the machine has; the turn is waited for
  // only so long, and only while the caller is there.
  const std::uint64_t limit = frame.settings().max_model_bytes();
  const ImportTimes times = parts.uploads.times();
  const BudgetWait wait = BudgetWait::at_most(times.budget_wait, &caller);
  ModelBudget::Share download_share = co_await parts.uploads.model_budgets().downloads.take(limit, 2 * limit, wait);
  auto downloaded = co_await download(frame, *client, request.model_url, download_share, times.whole_download, caller);
  stop_if_caller_gone(caller);
  download_share.shrink_to(downloaded->capacity());  // what its blocks hold, touched or not
  frame.log("[Upload] Model downloaded (" + std::to_string(kilobytes(downloaded->size())) + " KB)");
  // From here the archive lives only as long as the entry is being taken out.
  const ByteBlocks* download_bytes = downloaded.get();
  ModelBudget::Share inflated_share;
  Model model = co_await take_model(parts, std::move(downloaded), request.format, inflated_share, wait);
  if (model.bytes.get() != download_bytes) download_share.shrink_to(0);  // the archive is gone
  stop_if_caller_gone(caller);  // the last point before anything goes to Roblox

  const HttpRequest creation = asset_creation(frame, token, request, user_id, model);
  model.bytes.reset();  // the request holds the one reference now
  frame.log("[Upload] Uploading to Roblox...");
  HttpResponse answer;
  try {
    const LogSink log = [&frame](std::string_view line) { frame.log(line); };
    answer = co_await upload_with_retry(*client, creation, log);
  } catch (const BodyTooLarge&) {
    refuse_creation_answer(frame, roblox_answer_too_large("asset creation answer"));
  }
  if (answer.status != 200 && answer.status != 201) {
    if (!can_pass_on(answer.status))
      throw HttpError(502, "Roblox upload failed: Roblox answered with HTTP status " + std::to_string(answer.status) +
                               (answer.body.empty() ? "" : ": " + text_excerpt(answer.body)));
    throw HttpError(static_cast<unsigned>(answer.status), "Roblox upload failed: " + text_excerpt(answer.body));
  }

  json operation;
  try {
    operation = parse_roblox_json(answer.body, "asset creation answer");
  } catch (const RobloxAnswerError& e) {
    refuse_creation_answer(frame, e.what());
  }
  if (!operation.is_object())
    throw std::runtime_error("Roblox answered the asset creation with something that is not a JSON object");
  const auto path = operation.find("path");
  if (path == operation.end() || !path->is_string() || path->get_ref<const std::string&>().empty())
    throw HttpError(502, "Roblox did not return an operation path");
  const std::string& path_text = path->get_ref<const std::string&>();
  const std::string operation_id = path_text.substr(path_text.rfind('/') + 1);
  if (operation_id.empty())
    refuse_creation_answer(frame,
                           "Roblox returned an operation path without an operation ID: " + text_excerpt(path_text));

  register_upload(parts, operation_id, request);
  const auto done = operation.find("done");
  if (done == operation.end() || !done->is_boolean() || !done->get<bool>()) co_return processing_answer(operation_id);
  co_return immediate_outcome(parts, operation_id, operation);
}

// What the error answer of a failed import says, or the failure behind a 500.
std::string failure_reason(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Internal Server Error";
  }
}

}  // namespace

asio::awaitable<Response> import_model(const UploadParts& parts, const Request& http_request) {
  const ServiceFrame& frame = parts.frame;
  const ImportRequest request = parse_import_request(json_object_body(http_request));
  if (auto problem = name_length_problem(request)) throw HttpError(400, *problem);

  const auto token = co_await parts.account.valid_access_token();
  if (!token) throw HttpError(401, "Not connected to Roblox. Please connect your Roblox account first.");
  const auto tokens = parts.account.tokens().snapshot();
  const std::string user_id = tokens ? text_member(tokens->user_info, &UserInfo::user_id) : "";
  if (user_id.empty()) throw HttpError(400, "User ID not found");
  frame.log("[Upload] Starting: " + log_text(request.display_name));
  if (WindowPort* gui = frame.window().get()) gui->post_upload_started(request.display_name);

  std::exception_ptr failure;
  try {
    Response answer = co_await import_started(parts, request, *token, user_id, *http_request.caller);
    co_return answer;
  } catch (const BudgetWaitTooLong&) {
    frame.log("[Upload] Too many models are being imported at once: gave up waiting after " +
              span_text(parts.uploads.times().budget_wait));
    failure = std::make_exception_ptr(HttpError(503, too_busy));
  } catch (const CallerGone&) {
    frame.log("[Upload] Stopped: the caller disconnected before the upload");
    failure = std::make_exception_ptr(HttpError(503, "Import stopped: the caller disconnected before the upload"));
  } catch (...) {
    failure = std::current_exception();
  }
  // The reason in one line that also reaches the window's feed after the start line,
  // so the Activity row ends on the failure whatever order the window hears of them.
  frame.log("[Upload] Failed: " + log_text(failure_reason(failure)));
  if (WindowPort* gui = frame.window().get()) gui->post_import_failed();
  std::rethrow_exception(failure);
}

}  // namespace bridge
