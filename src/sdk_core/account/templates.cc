/*
 * Lists a region's template images and changes single rows through unary calls whose spans all
 * carry the region. Listing converts each wire row with template_image_from_wire. The two changing
 * operations share one shape: build the request, build the span from the request's fields, then
 * move both into the call.
 */
#include "sdk_core/account/templates.h"

#include "rpc_types/catalogue.h"
#include "rpc_types/ops/account.h"
#include "sdk_core/unary_op.h"
#include "support/uuid.h"

namespace ze::core::templates {
namespace {

namespace op = rpc::ops::template_;
constexpr const char* kTemplatesTarget = "ze_sdk_core::client::template";

}  // namespace

// Takes the row by value so that its strings can be moved out. The fields are filled by position
// and must follow TemplateImage's declaration order; source_ref, pinned_ref and attr are adjacent
// strings, so a swap would still compile.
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
  // Built in a statement of its own, while `region` is still intact; the call below moves it into
  // the request.
  OpSpan span{"templates", kTemplatesTarget, {{"region", region}}};
  unary_call_transport_first<rpc::catalogue::TemplateList>(
      client, std::move(span), op::list::Request{std::move(region), false},
      [](auto&& reply) {
        std::vector<TemplateImage> rows;
        rows.reserve(reply.templates.size());
        for (auto& row : reply.templates) rows.push_back(template_image_from_wire(std::move(row)));
        return rows;
      },
      std::move(done));
}

void remove(const ClientHandle& client, std::string region, std::string target, bool force,
            Completion<std::monostate> done) {
  // The request takes target before region, the reverse of this function's parameters. Both are
  // moved from here on, so the span has to read them from `request`.
  op::remove::Request request{std::move(target), std::move(region), force};
  OpSpan span{"template_remove", kTemplatesTarget, {{"region", request.region}, {"target", request.target}}};
  unary_call_transport_first<rpc::catalogue::TemplateRemove>(client, std::move(span), std::move(request), no_value,
                                                             std::move(done));
}

void set_warm(const ClientHandle& client, std::string region, std::string target, bool warm,
              Completion<std::monostate> done) {
  op::set_warm::Request request{std::move(target), std::move(region), warm};
  // As in remove, this must come after the request is built and before it is moved into the call.
  OpSpan span{"template_set_warm", kTemplatesTarget, {{"region", request.region}, {"target", request.target}}};
  unary_call_transport_first<rpc::catalogue::TemplateSetWarm>(client, std::move(span), std::move(request), no_value,
                                                              std::move(done));
}

}  // namespace ze::core::templates
