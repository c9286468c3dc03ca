#pragma once
// The entitlement request and response metrics: what each transaction asked for and how the
// server answered, as the metrics service's records.
#include <cstdint>
#include <optional>

#include "Telvane/Source/Entitlements/EntitlementResponse.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"

namespace entitlements {

inline constexpr uint32_t kMetricEntitlementRequest = 0x800e2;
inline constexpr uint32_t kMetricEntitlementResponse = 0x800e3;

// How the driver classed a response.
enum class ResponseResultClass : int32_t { kUnsolicited = 0, kNoResponse = 1, kUnparsable = 2, kParsed = 3 };

// The request kind code of an action name, or none for an action the metric does not count.
std::optional<int32_t> requestKindCode(const std::string& action);
// The metric's code of a protocol entitlement name, or none for a name it leaves out.
std::optional<int32_t> entitlementCode(const std::string& name);

// v0: the request kinds present, v1: the codes of the set names, v2: the codes of the get names.
mtx::metrics::MetricRecord makeEntitlementRequestMetric(const HTTPEntitlementQueryModel& query);
// v0: a dictionary of what is known: "result", "httpStatus", "transportError", "transactionMs",
// and "actions" (one entry per section of a parsed response: "kind", "status" and, for the
// entitlement section, "entitlements" of "code" and "status").
mtx::metrics::MetricRecord makeEntitlementResponseMetric(const EntitlementQueryResponse* parsed,
                                                         std::optional<int> httpStatus,
                                                         std::optional<ResponseResultClass> result,
                                                         std::optional<int64_t> transportError,
                                                         std::optional<int32_t> transactionMs);

// Each submits only when the daemon has a metrics connection.
void submitEntitlementRequestMetric(const HTTPEntitlementQueryModel& query);
void submitEntitlementResponseMetric(const EntitlementQueryResponse* parsed, std::optional<int> httpStatus,
                                     std::optional<ResponseResultClass> result, std::optional<int64_t> transportError,
                                     std::optional<int32_t> transactionMs);

}  // namespace entitlements
