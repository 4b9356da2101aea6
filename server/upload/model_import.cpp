#include "server/upload/model_import.hpp"

#include "server/text.hpp"

#include <chrono>
#include <exception>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include "server/account/account.hpp"
#include "server/history/save_wait.hpp"
#include "server/history/upload_history.hpp"
#include "server/http/caller_link.hpp"
#include "server/log_text.hpp"
#include "server/model/model_preparation.hpp"
#include "server/outbound/outbound_client.hpp"
#include "server/roblox/asset_creation.hpp"
#include "server/roblox/operation.hpp"
#include "server/roblox/rate_limit.hpp"
#include "server/roblox/roblox_call.hpp"
#include "server/roblox/roblox_error.hpp"
#include "server/roblox/roblox_paths.hpp"
#include "server/service/service_frame.hpp"
#include "server/upload/import_format.hpp"
#include "server/upload/model_budget.hpp"
#include "server/upload/upload_outcome.hpp"
#include "server/upload/uploads.hpp"
#include "server/upload/zip_archive.hpp"

namespace bridge {
namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr int max_retries = 2;

// Roblox takes one file of at most 20 MB per asset creation (usage-assets.md).
constexpr std::uint64_t roblox_max_model_bytes = std::uint64_t{20} << 20;

const char* const too_busy = "Too many models are being imported at once; try again in a minute";
const char* const not_connected = "Not connected to Roblox. Please connect your Roblox account first.";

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
      throw TransportError(TransportFailure::unsupported_protocol,
                           "Request URL is missing an 'http://' or 'https://' protocol");
    throw std::runtime_error("Invalid model URL");
  }
  const auto scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https)
    throw TransportError(TransportFailure::unsupported_protocol,
                         "Request URL has an unsupported protocol '" + std::string(parsed->scheme()) + "://'");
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

// 21.5 for 21.5 MB, rounded up so a model just past the limit never reads as 20.
std::string megabytes_text(std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes * 10 + (std::uint64_t{1} << 20) - 1) >> 20;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
}

// Nothing has gone to Roblox: a model it would refuse is refused here. Without a
// size, the model is known only to be larger.
[[noreturn]] void refuse_for_roblox(std::optional<std::uint64_t> bytes) {
  throw HttpError(400, "Roblox accepts models up to 20 MB; this one is " +
                           (bytes ? megabytes_text(*bytes) : std::string("more than 20")) + " MB");
}

// A download that is no ZIP goes to Roblox as it is (or as the GLB made of it), so
// one larger than Roblox takes stops before its body is read, or as soon as it passes
// the bound. A ZIP (its first bytes "PK") may hold a smaller model.
void check_roblox_bound(const ByteBlocks& received, std::uint64_t declared_length) {
  if (received.size() < 2 || received.copy(0, 2) == "PK") return;
  if (declared_length > roblox_max_model_bytes) refuse_for_roblox(declared_length);
  if (received.size() > roblox_max_model_bytes) refuse_for_roblox(std::nullopt);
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
    request.on_body_bytes = check_roblox_bound;
    request.total_timeout = whole_download;
    request.on_progress = [&frame, &share, &caller](const TransferCounts& c) {
      // A caller who left gets nothing: the transfer ends here and its share is free.
      stop_if_caller_gone(caller);
      if (c.received > 0 && c.receive_total > 0) share.shrink_to(c.receive_total);
      // libcurl holds an answer to its declared length; this only guards the budget.
      if (c.received > share.bytes())
        throw TransportError(TransportFailure::remote_protocol_error, "The answer is longer than its declared length");
      show_progress(frame, c.received, c.receive_total, false);
    };
    // The same while the download stalls, when no progress comes.
    request.on_tick = [&caller] { stop_if_caller_gone(caller); };
    HttpResponse answer = co_await client.send(std::move(request));
    if (answer.status != 200) throw HttpError(400, "Failed to download model: " + std::to_string(answer.status));
    co_return std::move(answer.blocks);
  } catch (const TransportError& e) {
    if (e.failure() == TransportFailure::total_timeout)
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
  bool inflated = false;         // taken out of a ZIP into bytes of its own
  std::string entry_path;        // in the ZIP; empty for a plain download
  std::size_t entry_length = 0;  // before preparation
  PreparationReport report;
};

// What a model is taken for: the format it goes as (the fallbacks go as GLB).
ModelKind model_kind(const std::string& upload_format) {
  if (upload_format == "gltf") return ModelKind::gltf;
  if (upload_format == "obj") return ModelKind::obj;
  if (upload_format == "fbx") return ModelKind::other;
  return ModelKind::glb;
}

// Prepares the model in place: a file made of it replaces its bytes.
void prepare(Model& model, std::vector<std::string_view> pieces, const ModelFileLookup& files,
             const ModelPreparationOptions& options) {
  PreparedModel prepared =
      prepare_model(pieces, model_kind(model.upload_format), model.upload_format, model.entry_path, files, options);
  model.report = std::move(prepared.report);
  model.upload_format = prepared.upload_format;
  if (!prepared.bytes) return;
  auto made = std::make_shared<const ByteBlocks>(blocks_of(*prepared.bytes));
  model.bytes = std::move(made);
  model.offset = 0;
  model.length = model.bytes->size();
  model.inflated = true;
}

struct Extraction {
  std::optional<Model> model;      // nothing when no entry matched
  std::vector<std::string> names;  // every entry, for the refusal
};

// Runs off the service loop: opens the archive, chooses the entry and takes it out.
// The archive, and with it the download, is dropped when this returns, unless the
// entry is stored and is sent straight from the download (no second copy).
asio::awaitable<Extraction> extract(std::shared_ptr<const ByteBlocks> download, std::string format, std::uint64_t limit,
                                    ModelPreparationOptions options) {
  const ZipArchive archive(*download);
  const auto chosen = choose_zip_entry(archive.names(), target_extensions(format));
  if (!chosen) co_return Extraction{std::nullopt, archive.names()};
  Model model;
  model.upload_format = chosen->upload_format;
  model.entry_path = archive.names()[chosen->index];
  const ModelKind kind = model_kind(model.upload_format);
  if (kind == ModelKind::gltf || kind == ModelKind::obj) {
    // The files it names are read from the archive as they are asked for.
    std::map<std::string, std::size_t> index_of;
    for (std::size_t i = 0; i < archive.names().size(); ++i) index_of.emplace(archive.names()[i], i);
    const ModelFileLookup files = [&](const std::string& path) -> std::optional<std::string> {
      const auto found = index_of.find(path);
      if (found == index_of.end()) return std::nullopt;
      return joined(archive.read(found->second, limit));
    };
    auto entry = std::make_shared<const ByteBlocks>(archive.read(chosen->index, limit));
    model.entry_length = model.length = entry->size();
    model.bytes = entry;
    model.inflated = true;
    prepare(model, entry->pieces(), files, options);
    co_return Extraction{std::move(model), {}};
  }
  // A GLB or FBX goes as it is: no more of it is read than Roblox takes.
  if (auto stored = archive.stored_range(chosen->index)) {
    if (stored->length > roblox_max_model_bytes) refuse_for_roblox(stored->length);
    model.bytes = download;
    model.offset = stored->offset;
    model.length = stored->length;
  } else {
    auto entry =
        std::make_shared<const ByteBlocks>(archive.read(chosen->index, std::min(limit, roblox_max_model_bytes)));
    model.length = entry->size();
    model.bytes = std::move(entry);
    model.inflated = true;
  }
  model.entry_length = model.length;
  if (kind == ModelKind::glb) prepare(model, model.bytes->pieces(model.offset, model.length), {}, options);
  co_return Extraction{std::move(model), {}};
}

// Prepares a plain download off the service loop.
asio::awaitable<Model> prepare_download(Model model, ModelPreparationOptions options) {
  prepare(model, model.bytes->pieces(model.offset, model.length), {}, options);
  co_return model;
}

[[noreturn]] void refuse_missing_file(const MissingModelFile& e, bool from_zip) {
  throw HttpError(400, from_zip ? "The glTF refers to a file that is not in the ZIP: " + e.uri()
                                : "The glTF refers to a file outside it, which is not fetched: " + e.uri());
}

// Takes the model out of a ZIP archive, or passes the download on as it is.
asio::awaitable<Model> take_model(const UploadParts& parts, std::shared_ptr<const ByteBlocks> download,
                                  const std::string& format, ModelBudget::Share& inflated_share, BudgetWait wait) {
  ServiceFrame& frame = parts.frame();
  const ModelPreparationOptions options{frame.settings().model_simplify, MAX_MESH_TRIANGLES};
  if (!looks_like_zip(*download)) {
    frame.log("[Upload] " + log_text(ascii_upper(format)) + " file (" + std::to_string(kilobytes(download->size())) +
              " KB)");
    const std::size_t size = download->size();
    Model plain{std::move(download), 0, size, format, false, "", size, {}};
    if (model_kind(format) == ModelKind::other) co_return plain;
    try {
      auto work = prepare_download(std::move(plain), options);
      Model prepared = co_await asio::co_spawn(frame.background(), std::move(work), asio::use_awaitable);
      co_return prepared;
    } catch (const MissingModelFile& e) {
      refuse_missing_file(e, false);
    }
  }
  frame.log("[Upload] Extracting " + log_text(ascii_upper(format)) + " from ZIP...");
  Extraction found;
  const std::uint64_t limit = frame.settings().max_model_bytes();
  inflated_share = co_await parts.uploads().model_budgets().inflated.take(limit, limit, wait);
  try {
    // Inflating a large entry takes a while: the loop keeps serving meanwhile.
    auto work = extract(std::move(download), format, limit, options);
    found = co_await asio::co_spawn(frame.background(), std::move(work), asio::use_awaitable);
  } catch (const EntryTooLarge& e) {
    if (e.limit() < limit) refuse_for_roblox(std::nullopt);  // read no further than Roblox takes
    refuse_over_limit(frame, "Model in ZIP");
  } catch (const MissingModelFile& e) {
    refuse_missing_file(e, true);
  }
  // A stored entry is sent from the download itself: nothing was inflated.
  inflated_share.shrink_to(found.model && found.model->inflated ? found.model->bytes->capacity() : 0);
  if (!found.model) {
    const std::string names = bracketed_names(found.names);
    frame.log("[Upload] No " + log_text(format) + " found in ZIP: " + log_text(names, 2000));  // a line, not a listing
    throw HttpError(400, "No " + format + " model file found in ZIP. Contents: " + names);
  }
  const std::string entry_format = choose_zip_entry({found.model->entry_path}, {".glb", ".gltf", ".fbx", ".obj"})
                                       .value_or(ChosenEntry{0, found.model->upload_format})
                                       .upload_format;
  frame.log("[Upload] Extracted " + ascii_upper(entry_format) + " (" +
            std::to_string(kilobytes(found.model->entry_length)) + " KB)");
  co_return std::move(*found.model);
}

// Statuses that the local answer cannot carry with a body.
bool can_pass_on(long status) { return status >= 200 && status <= 599 && status != 204 && status != 304; }

HttpRequest asset_creation(const ServiceFrame& frame, const std::string& token, const ImportRequest& request,
                           const std::string& user_id, const Model& model) {
  HttpRequest r = asset_creation_request(frame.settings().api_host, token,
                                         {request.display_name, request.description, user_id, model.upload_format,
                                          model.bytes, model.offset, model.length});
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
void register_upload(const UploadParts& parts, const std::string& operation_id, const ImportRequest& request,
                     const PreparationReport& prepared) {
  const double now = parts.frame().now();
  parts.uploads().add_operation(operation_id, UploadOperation{.status = UploadStatus::processing, .created_at = now});
  const auto tokens = parts.account().tokens().snapshot();
  const std::string username = tokens ? text_member(tokens->user_info, &UserInfo::username) : "";
  parts.uploads().session_ids().add(operation_id);
  NewUpload upload{operation_id, request.display_name, local_iso_time(now), username, std::nullopt};
  // What was done to the model on its way, for the Activity row and the card.
  if (!prepared.empty()) upload.preparation = Preparation{prepared.summary(), prepared.detail()};
  parts.record_upload_started(upload);
}

// Roblox answered the creation with something unusable: one line, and 502.
[[noreturn]] void refuse_creation_answer(const ServiceFrame& frame, const std::string& message) {
  frame.log("[Upload] " + log_text(message));
  throw HttpError(502, message);
}

Response immediate_outcome(const UploadParts& parts, const std::string& operation_id, const json& operation) {
  const ServiceFrame& frame = parts.frame();
  if (auto message = operation_error(operation)) {
    frame.log("[Upload] Immediately failed: " + log_text(*message));
    parts.record_upload_failed(operation_id, *message);
    throw HttpError(400, text_excerpt(*message));  // the record keeps more of it
  }
  const auto asset_id = asset_id_of(operation);
  const Moderation moderation = operation_moderation(operation);
  if (moderation == Moderation::rejected) {
    const std::string message = operation_rejected_text(operation);
    frame.log("[Upload] Immediately failed: " + log_text(message));
    parts.record_upload_rejected(operation_id, asset_id && is_asset_id(*asset_id) ? *asset_id : "", message);
    throw HttpError(400, message);
  }
  if (!asset_id) {
    const std::string message = "Upload completed but no Asset ID returned";
    frame.log("[Upload] Done but no assetId: " + log_text(json_excerpt(operation)));
    parts.record_upload_failed(operation_id, message);
    throw HttpError(400, message);
  }
  if (!is_asset_id(*asset_id)) {
    const std::string message = not_an_asset_id(*asset_id);
    frame.log("[Upload] Immediately failed: " + log_text(message));
    parts.record_upload_failed(operation_id, message);
    throw HttpError(502, message);
  }
  const std::string url = asset_page_url(frame.settings().creator_hub_host, *asset_id);
  frame.log("[Upload] Immediately completed: assetId=" + *asset_id);
  parts.record_upload_completed(operation_id, *asset_id, url, moderation);
  return completed_answer(operation_id, *asset_id, url, moderation);
}

// Everything after the start line: the download, the model, the asset creation.
asio::awaitable<Response> import_started(const UploadParts& parts, const ImportRequest& request,
                                         const std::string& token, const std::string& user_id, CallerLink& caller) {
  ServiceFrame& frame = parts.frame();
  auto client = parts.outbound().get();
  // Every import holds its model's bytes against the budgets, so many at once wait
  // their turn instead of adding up past what the machine has; the turn is waited for
  // only so long, and only while the caller is there.
  const std::uint64_t limit = frame.settings().max_model_bytes();
  const ImportTimes times = parts.uploads().times();
  const BudgetWait wait = BudgetWait::at_most(times.budget_wait, &caller);
  ModelBudget::Share download_share = co_await parts.uploads().model_budgets().downloads.take(limit, 2 * limit, wait);
  auto downloaded = co_await download(frame, *client, request.model_url, download_share, times.whole_download, caller);
  stop_if_caller_gone(caller);
  download_share.shrink_to(downloaded->capacity());  // what its blocks hold, touched or not
  frame.log("[Upload] Model downloaded (" + std::to_string(kilobytes(downloaded->size())) + " KB)");
  // From here the archive lives only as long as the entry is being taken out.
  const ByteBlocks* download_bytes = downloaded.get();
  ModelBudget::Share inflated_share;
  Model model = co_await take_model(parts, std::move(downloaded), request.format, inflated_share, wait);
  for (const auto& line : model.report.log_lines) frame.log(line);
  // A plain download made into a GLB holds about its own size again.
  if (model.bytes.get() != download_bytes)
    download_share.shrink_to(model.entry_path.empty() ? model.bytes->capacity() : 0);
  if (model.length > roblox_max_model_bytes) refuse_for_roblox(model.length);
  stop_if_caller_gone(caller);  // the last point before anything goes to Roblox

  const HttpRequest creation = asset_creation(frame, token, request, user_id, model);
  const PreparationReport model_report = std::move(model.report);
  model.bytes.reset();  // the request holds the one reference now
  frame.log("[Upload] Uploading to Roblox...");
  // From here until the outcome is saved, closing the window waits.
  const auto on_the_wire = parts.uploads().creation_sent();
  HttpResponse answer;
  try {
    const LogSink log = [&frame](std::string_view line) { frame.log(line); };
    answer = co_await upload_with_retry(*client, creation, log);
    if (answer.status == 401) {
      // Nothing was created: with a fresh token the same creation goes once more.
      const TokenRenewal renewal = co_await parts.account().renew_rejected_token(token);
      if (renewal.ended) throw HttpError(401, not_connected);
      if (renewal.token) {
        HttpRequest again = creation;
        again.headers = {{"Authorization", "Bearer " + *renewal.token}};
        answer = co_await upload_with_retry(*client, again, log);
      }
    }
  } catch (const BodyTooLarge&) {
    refuse_creation_answer(frame, roblox_answer_too_large("asset creation answer"));
  }
  if (answer.status == 429) {
    // Passed on as Roblox asks, for the web app to wait; nothing is retried here.
    const long seconds = retry_after_seconds(answer.headers);
    throw HttpError(429, rate_limited_text(seconds),
                    {{"Retry-After", std::to_string(seconds)}, {"Access-Control-Expose-Headers", "Retry-After"}});
  }
  if (answer.status != 200 && answer.status != 201) {
    if (!can_pass_on(answer.status))
      throw HttpError(502, "Roblox upload failed: Roblox answered with HTTP status " + std::to_string(answer.status) +
                               (answer.body.empty() ? "" : ": " + roblox_error_text(answer.body)));
    throw HttpError(static_cast<unsigned>(answer.status), "Roblox upload failed: " + roblox_error_text(answer.body));
  }

  json operation;
  try {
    operation = parse_roblox_json(answer.body, "asset creation answer");
  } catch (const RobloxAnswerError& e) {
    refuse_creation_answer(frame, e.what());
  }
  expect_operation_object(operation, "asset creation");
  const auto path = operation_path(operation);
  if (!path) throw HttpError(502, "Roblox did not return an operation path");
  const std::string operation_id = operation_id_of(*path);
  if (operation_id.empty())
    refuse_creation_answer(frame, "Roblox returned an operation path without an operation ID: " + text_excerpt(*path));

  register_upload(parts, operation_id, request, model_report);
  std::optional<Response> reply;
  std::exception_ptr refusal;
  try {
    if (!operation_done(operation))
      reply = processing_answer(operation_id);
    else
      reply = immediate_outcome(parts, operation_id, operation);
  } catch (...) {
    refusal = std::current_exception();
  }
  // Acknowledged means saved: the record (and an immediate outcome) is in the file
  // before the web app hears of it. A save that fails is told, and the answer goes out.
  co_await changes_saved(parts.history());
  if (refusal) std::rethrow_exception(refusal);
  co_return std::move(*reply);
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
  const ServiceFrame& frame = parts.frame();
  const ImportRequest request = parse_import_request(json_object_body(http_request));
  if (auto problem = name_length_problem(request)) throw HttpError(400, *problem);

  const auto token = co_await parts.account().valid_access_token();
  if (!token) throw HttpError(401, not_connected);
  const auto tokens = parts.account().tokens().snapshot();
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
              span_text(parts.uploads().times().budget_wait));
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
