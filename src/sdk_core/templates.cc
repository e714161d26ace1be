/*
 * Lists, removes and marks warm the templates of a region, each as one unary call. The three entry
 * points share a shape: the arguments move into a closure given to spawn_call, which opens a span,
 * awaits the reply under the call's cancel watch, and returns a value or the error for `done`.
 * They keep no state between calls, so no order is needed among them.
 */
#include "sdk_core/templates.h"

#include "rpc_types/catalogue.h"
#include "rpc_types/ops/account_requests.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"
#include "support/uuid.h"

namespace ze::core::templates {
namespace {

namespace asio = boost::asio;
namespace op = rpc::ops::template_;
constexpr const char* kTemplatesTarget = "ze_sdk_core::client::template";

}  // namespace

// Takes the row by value so its strings can be moved out. The initialiser is positional: it must
// follow the field order of TemplateImage, and swapping neighbours of one type, such as source_ref
// and pinned_ref, would still compile.
TemplateImage template_image_from_wire(rpc::TemplateImage row) {
  return TemplateImage{uuid::Uuid{row.id}.hyphenated(),
                       std::move(row.source_ref),
                       std::move(row.pinned_ref),
                       std::move(row.attr),
                       std::string(rpc::to_string(row.state)),
                       std::move(row.name),
                       row.shared,
                       row.warm,
                       std::move(row.failure_reason),
                       row.created_at,
                       row.last_used_at};
}

void list(const ClientHandle& client, std::string region, Completion<std::vector<TemplateImage>> done) {
  spawn_call(*client, std::move(done), [client, region = std::move(region)](
                                  CancelWatch& cancel) -> asio::awaitable<Result<std::vector<TemplateImage>, SdkError>> {
    tracing::Span span("templates", kTemplatesTarget, tracing::Level::info, {"region"});
    span.record("region", region);
    // The region is copied, not moved, because the closure is not mutable and its captures are
    // const.
    const op::list::Request request{region, false};
    auto reply = co_await call_unary<rpc::catalogue::TemplateList>(*client, request, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    // Rows keep the reply's order, and an empty reply gives an empty vector, not an error.
    std::vector<TemplateImage> rows;
    rows.reserve(reply->templates.size());
    for (auto& row : reply->templates) rows.push_back(template_image_from_wire(std::move(row)));
    co_return rows;
  });
}

void remove(const ClientHandle& client, std::string region, std::string target, bool force,
            Completion<std::monostate> done) {
  // Target comes before region here, the reverse of the parameters; both are strings, so a mix-up
  // would compile. The arguments are moved from after this, which is why the span reads the
  // request's fields.
  op::remove::Request request{std::move(target), std::move(region), force};
  spawn_call(*client, std::move(done), [client, request = std::move(request)](
                                  CancelWatch& cancel) -> asio::awaitable<Result<std::monostate, SdkError>> {
    tracing::Span span("template_remove", kTemplatesTarget, tracing::Level::info, {"region", "target"});
    span.record("region", request.region);
    span.record("target", request.target);
    auto reply = co_await call_unary<rpc::catalogue::TemplateRemove>(*client, request, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    // Success carries no data, so the empty value only marks that the call went through.
    co_return std::monostate{};
  });
}

void set_warm(const ClientHandle& client, std::string region, std::string target, bool warm,
              Completion<std::monostate> done) {
  // Both directions use this one call: `warm` is sent as given, true or false, without reading the
  // template's present state first.
  op::set_warm::Request request{std::move(target), std::move(region), warm};
  spawn_call(*client, std::move(done), [client, request = std::move(request)](
                                  CancelWatch& cancel) -> asio::awaitable<Result<std::monostate, SdkError>> {
    tracing::Span span("template_set_warm", kTemplatesTarget, tracing::Level::info, {"region", "target"});
    span.record("region", request.region);
    span.record("target", request.target);
    auto reply = co_await call_unary<rpc::catalogue::TemplateSetWarm>(*client, request, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::monostate{};
  });
}

}  // namespace ze::core::templates
