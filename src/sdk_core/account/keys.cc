/*
 * Prepares key arguments and runs the calls that manage API keys. The first half is plain
 * computation: scope texts become rpc::Scope values, and a dollar cap or clear flag becomes a
 * LimitChange, which update later spreads over two request fields. The second half talks to the
 * platform. get differs from the other operations: it is a coroutine that fetches a listing
 * through list_call and then searches the key tree locally, while the others are one unary call
 * each.
 */
#include "sdk_core/account/keys.h"

#include <cmath>
#include <limits>

#include "rpc_types/catalogue.h"
#include "rpc_types/ops/account.h"
#include "sdk_core/unary_op.h"
#include "support/debug_text.h"
#include "tracing/tracing.h"

namespace ze::core::keys {
namespace {

constexpr const char* kKeysTarget = "ze_sdk_core::keys";

ZeError invalid_argument(std::string message) { return ZeError{ZeErrorKind::invalid_argument, std::move(message)}; }

}  // namespace

ZeError invalid_scope_error(std::string_view text) {
  return invalid_argument("scope " + debug::quoted(text) +
                          " must be RESOURCE:ACTIONS, e.g. \"vm:*\" or \"secret:read,list\"");
}

Result<rpc::Scope, ZeError> parse_scope(std::string_view text) {
  const auto colon = text.find(':');
  // For "vm:*" the colon is at 2 and the size is 4, so the text passes; "vm:" fails because 2 + 1
  // equals its size, and ":read" fails because the colon is at 0.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
    return fail(invalid_scope_error(text));
  }
  rpc::Scope scope;
  scope.resource = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // With "read,,list" the first pass keeps "read", the second sees an empty piece and drops it,
  // and the third finds no comma, so substr takes all of "list". The break comes after the append,
  // or that last piece would be lost.
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    if (!piece.empty()) scope.actions.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return scope;
}

Result<std::vector<rpc::Scope>, ZeError> parse_scopes(std::span<const std::string> texts) {
  std::vector<rpc::Scope> scopes;
  scopes.reserve(texts.size());
  for (const std::string& text : texts) {
    auto scope = parse_scope(text);
    // Returning here discards the scopes parsed so far, so the caller gets the full list or an
    // error, not a partial result.
    if (!scope) return fail(std::move(scope).error());
    scopes.push_back(std::move(*scope));
  }
  return scopes;
}

Result<std::int64_t, ZeError> usd_to_microcredits(double usd) {
  // NaN has to be caught first: it compares false with both bounds below and would reach the
  // integer cast, which is undefined for it.
  if (std::isnan(usd)) return fail(invalid_argument("limit_usd must be a number of US dollars, got NaN"));
  // 1.25 dollars becomes 1250000. An infinity stays infinite through the product and the rounding,
  // and then meets one of the bounds.
  const double micro = std::round(usd * 1'000'000.0);
  // 2^63 is exact as a double; a cast at or past it is undefined, so the
  // bounds are tested on the double before converting.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (micro >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (micro <= -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(micro);
}

Result<LimitChange, ZeError> limit_change(std::optional<double> limit_usd, bool clear_limit) {
  if (limit_usd && clear_limit) {
    return fail(invalid_argument("pass limit_usd to set a cap or clear_limit to remove one, not both"));
  }
  // The test is for presence, not value: a limit of 0.0 gives a set with 0 microcredits, which is
  // different from keep. A limit of 2.5 gives a set with 2500000.
  if (limit_usd) {
    auto micro = usd_to_microcredits(*limit_usd);
    if (!micro) return fail(std::move(micro).error());
    return LimitChange{LimitChange::Kind::set, *micro};
  }
  if (clear_limit) return LimitChange{LimitChange::Kind::clear, 0};
  return LimitChange{};
}

// Compares the raw id bytes. The result points into roots, so it is valid only as long as that
// tree is neither changed nor destroyed.
const rpc::Token* find_record_by_id(const std::vector<rpc::Token>& roots, const uuid::Uuid& id) {
  return walk(roots, [&](const rpc::Token& key) { return key.id == id.bytes(); });
}

void create(const ClientHandle& client, std::string name, std::vector<rpc::Scope> scopes,
            std::optional<std::int64_t> spend_limit_microcredits, std::optional<std::int64_t> expires_at,
            Completion<CreatedKey> done) {
  // The initializers are positional, and the nullopt fills a request field that create has no
  // argument for.
  rpc::ops::billing::create_token::Request request{std::move(name), std::move(scopes), spend_limit_microcredits,
                                                   std::nullopt, expires_at};
  // The span copies the name out of request, so it must be built before request is moved into the
  // call below.
  OpSpan span{"create", kKeysTarget, {{"name", request.name}}};
  unary_call_transport_first<rpc::catalogue::BillingCreateToken>(
      client, std::move(span), std::move(request),
      [](auto&& reply) { return CreatedKey{std::move(reply.token), std::move(reply.token_value)}; }, std::move(done));
}

namespace {

// The listing a lookup searches, in the span a listing opens.
boost::asio::awaitable<Result<std::vector<rpc::Token>, SdkError>> list_call(ClientInner& client, bool include_revoked,
                                                                            CancelWatch& cancel) {
  // client and cancel are references, so the caller must keep both alive until this coroutine
  // ends; get awaits it directly.
  tracing::Span span("list", kKeysTarget, tracing::Level::info, {});
  rpc::ops::billing::list_tokens::Request request{include_revoked};
  auto reply = co_await call_unary<rpc::catalogue::BillingListTokens>(client, request,
                                                                            runtime_sleep, &cancel);
  if (!reply) co_return fail(std::move(reply).error());
  co_return std::move(reply->tokens);
}

}  // namespace

// Sends the same request as list_call under the same span name, but delivers the result to done
// instead of to an awaiting coroutine.
void list(const ClientHandle& client, bool include_revoked, Completion<std::vector<rpc::Token>> done) {
  unary_call_transport_first<rpc::catalogue::BillingListTokens>(
      client, OpSpan{"list", kKeysTarget}, rpc::ops::billing::list_tokens::Request{include_revoked},
      [](auto&& reply) { return std::move(reply.tokens); }, std::move(done));
}

// Uses spawn_transport_call because there is work left after the reply: the coroutine searches the
// listing before it completes.
void get(const ClientHandle& client, uuid::Uuid id, Completion<std::optional<rpc::Token>> done) {
  spawn_transport_call(
      client, std::move(done),
      [client, id](CancelWatch& cancel) -> boost::asio::awaitable<Result<std::optional<rpc::Token>, SdkError>> {
        tracing::Span span("get", kKeysTarget, tracing::Level::info, {"id"});
        span.record("id", id.hyphenated());
        auto keys = co_await list_call(*client, true, cancel);
        if (!keys) co_return fail(std::move(keys).error());
        // found points into keys, which must therefore stay in place until the match is moved out.
        // The pointer is const only because the search takes a const tree; keys itself is a
        // non-const local, which is what makes the const_cast move below legal.
        const rpc::Token* found = find_record_by_id(*keys, id);
        // An unknown id is a successful empty result, not an error, so callers have to test the
        // optional.
        if (found == nullptr) co_return std::optional<rpc::Token>();
        // The match alone: its subtree is not part of the answer.
        rpc::Token key = std::move(*const_cast<rpc::Token*>(found));
        key.child_tokens.clear();
        co_return std::optional<rpc::Token>(std::move(key));
      });
}

void update(const ClientHandle& client, uuid::Uuid id, std::optional<std::string> name, LimitChange limit,
            std::optional<bool> disabled, Completion<rpc::Token> done) {
  rpc::ops::billing::update_token::Request request;
  request.key_id = id.bytes();
  request.name = std::move(name);
  // LimitChange maps to two fields: set fills the limit, clear raises only clear_limit, and keep
  // does neither. microcredits is ignored unless the kind is set.
  if (limit.kind == LimitChange::Kind::set) request.spend_limit_microcredits = limit.microcredits;
  request.disabled = disabled;
  request.clear_limit = limit.kind == LimitChange::Kind::clear;
  unary_call_transport_first<rpc::catalogue::BillingUpdateToken>(
      client, OpSpan{"update", kKeysTarget, {{"id", id.hyphenated()}}}, std::move(request),
      [](auto&& reply) { return std::move(reply.token); }, std::move(done));
}

void revoke(const ClientHandle& client, uuid::Uuid id, Completion<std::monostate> done) {
  unary_call_transport_first<rpc::catalogue::BillingRevokeToken>(client, OpSpan{"revoke", kKeysTarget},
                                                                 rpc::ops::billing::revoke_token::Request{id.bytes()},
                                                                 no_value, std::move(done));
}

// The request names no key, since the client's own credential decides which one is returned.
void self_inspect(const ClientHandle& client, Completion<rpc::Token> done) {
  unary_call_transport_first<rpc::catalogue::BillingGetToken>(
      client, OpSpan{"self_inspect", kKeysTarget}, rpc::ops::billing::get_token::Request{},
      [](auto&& reply) { return std::move(reply.token); }, std::move(done));
}

}  // namespace ze::core::keys
