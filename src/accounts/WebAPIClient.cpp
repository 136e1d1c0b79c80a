#include "accounts/WebAPIClient.h"

#include <cstdio>

#include "platform/Json.h"

#include "accounts/UrlComponents.h"
#include "model/Endpoints.h"
#include "platform/Log.h"
#include "platform/net/HttpErrorText.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

using Json = nlohmann::json;

void webLog(std::string_view emoji, const std::string& text) {
    Log::line(emoji, "WebAPI", text);
}

// The API's answers are small JSON documents; nothing near this is one.
constexpr size_t kMaxAnswerBytes = 64 * 1024;

// Answer bodies are logged only when they are text, and never with the token a server echoed.
void logBody(const char* label, const std::string& body, const HttpHeaders& sent) {
    if (!body.empty() && Text::isValidUtf8(body)) Log::print(label + httpErrorText(body, sent));
}

std::optional<std::string> stringMember(const Json& json, const char* key) {
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Whole milliseconds, rounded up: a measured call never reports as 0 ms.
std::int64_t wholeMilliseconds(Duration d) {
    return std::chrono::ceil<std::chrono::milliseconds>(d).count();
}

std::string costText(double cost) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", cost);
    return text;
}

Json reportBody(const UsageReport& report) {
    return Json{{"callType", report.callType},
                {"aiModel", report.aiModel},
                {"inputTokens", report.inputTokens},
                {"outputTokens", report.outputTokens},
                {"cost", report.cost},
                {"responseTimeMs", wholeMilliseconds(report.responseTime)},
                {"userTier", report.userTier}};
}

UsageReportResult trackResult(const HttpResult& result, const HttpHeaders& sent) {
    if (const auto* failure = std::get_if<HttpFailure>(&result)) {
        webLog("❌", "Error tracking API call: " + failure->message);
        return {false, failure->message, nullptr};
    }
    const auto& response = std::get<HttpResponse>(result);
    const std::string code = std::to_string(response.status);
    webLog("📡", "Server response: HTTP " + code);
    const Json parsed = Json::parse(response.body, nullptr, false);
    if (response.status == 200) {
        webLog("✅", "API call tracked successfully");
        logBody("   Response body: ", response.body, sent);
        return {true, "Success",
                parsed.is_object() ? std::make_shared<const Json>(parsed) : nullptr};
    }
    webLog("⚠️", "Failed to track API call. Status: " + code);
    logBody("   Full response body: ", response.body, sent);
    if (auto serverError = stringMember(parsed, "error")) {
        auto said = httpErrorText(*serverError, sent);
        Log::print("   Server error message: " + said);
        return {false, std::move(said), nullptr};
    }
    return {false, "HTTP " + code, nullptr};
}

std::optional<UserProfile> profileResult(const HttpResult& result, const HttpHeaders& sent) {
    if (const auto* failure = std::get_if<HttpFailure>(&result)) {
        webLog("❌", "Error fetching user profile: " + failure->message);
        return std::nullopt;
    }
    const auto& response = std::get<HttpResponse>(result);
    if (response.status != 200) {
        webLog("⚠️",
               "Failed to fetch user profile. Status: " + std::to_string(response.status));
        logBody("   Response: ", response.body, sent);
        return std::nullopt;
    }
    Json parsed;
    try {
        parsed = Json::parse(response.body);
    } catch (const Json::parse_error& error) {
        webLog("❌", std::string("Error fetching user profile: ") + error.what());
        return std::nullopt;
    }
    const Json user = parsed.is_object() ? parsed.value("user", Json()) : Json();
    auto id = stringMember(user, "id");
    auto email = stringMember(user, "email");
    auto createdAt = stringMember(user, "created_at");
    if (!id || !email || !createdAt) return std::nullopt;
    webLog("✅", "User profile fetched for user " + *id);
    return UserProfile{std::move(*id), std::move(*email), std::move(*createdAt)};
}

AccountStatusResult statusResult(const HttpResult& result, const HttpHeaders& sent) {
    using Status = AccountStatusResult::Status;
    if (const auto* failure = std::get_if<HttpFailure>(&result)) {
        webLog("❌", "Error checking account status: " + failure->message);
        return {Status::error, failure->message};
    }
    const auto& response = std::get<HttpResponse>(result);
    const Json parsed = Json::parse(response.body, nullptr, false);
    const std::string message =
        httpErrorText(stringMember(parsed, "message").value_or("Unknown status"), sent);
    if (response.status == 401) {
        webLog("🔑", "Invalid token during account status check");
        return {Status::invalidToken, message};
    }
    if (response.status != 200) {
        const std::string code = std::to_string(response.status);
        webLog("⚠️", "Account status check failed with status: " + code);
        return {Status::error, "HTTP " + code};
    }
    const auto status = stringMember(parsed, "status");
    if (!status) return {Status::error, "Unknown error"};
    if (*status == "active") {
        webLog("✅", "Account status: active");
        return {Status::active, message};
    }
    if (*status == "deleted") {
        webLog("🚫", "Account has been deleted");
        return {Status::deleted, message};
    }
    const auto unknown = httpErrorText(*status, sent);
    webLog("⚠️", "Unknown account status: " + unknown);
    return {Status::error, "Unknown status: " + unknown};
}

}  // namespace

WebAPIClient::WebAPIClient(HttpClient& http, TaskPool& pool, std::string baseURL)
    : http_(http), pool_(pool), baseURL_(std::move(baseURL)) {}

void WebAPIClient::setAuthToken(std::string token) {
    authToken_.set(std::move(token));
}

void WebAPIClient::clearAuthToken() {
    authToken_.set(std::nullopt);
}

bool WebAPIClient::hasAuthToken() const {
    return authToken_.read([](const auto& token) { return token.has_value(); });
}

std::optional<HttpRequest> WebAPIClient::request(const char* method, const char* path,
                                                 const std::string& token) const {
    const std::string address = baseURL_ + path;
    const auto url = UrlComponents::parse(address);
    if (!url || !url->isWebAddress()) {
        webLog("❌", "Invalid URL: " + address);
        return std::nullopt;
    }
    HttpRequest request;
    request.method = method;
    request.url = address;
    request.headers = {{"Authorization", "Bearer " + token}};
    request.totalTimeout = queryTimeout;
    request.maxResponseBytes = kMaxAnswerBytes;
    return request;
}

Future<UsageReportResult> WebAPIClient::trackAPICall(const UsageReport& report) {
    const auto token = authToken_.get();
    if (!token) {
        webLog("⚠️", "No auth token available for tracking API call");
        return readyFuture(UsageReportResult{false, "No auth token", nullptr});
    }
    if (report.responseTime <= Duration::zero()) {
        webLog("⚠️", "Usage report without a measured response time; not sent");
        return readyFuture(UsageReportResult{false, "Response time not measured", nullptr});
    }
    auto request = this->request("POST", "/api/usage/track-call", *token);
    if (!request) return readyFuture(UsageReportResult{false, "Invalid URL", nullptr});
    const Json body = reportBody(report);
    try {
        request->body = body.dump();
    } catch (const Json::exception& error) {
        webLog("❌", std::string("Error tracking API call: ") + error.what());
        return readyFuture(UsageReportResult{false, error.what(), nullptr});
    }
    request->headers.emplace_back("Content-Type", "application/json");
    request->totalTimeout = trackTimeout;
    webLog("📡", "Tracking API call with payload:");
    Log::print("   - URL: " + request->url);
    Log::print("   - Auth token: present (" + std::to_string(token->size()) + " characters)");
    Log::print("   - Payload: " + request->body);
    Log::print("   - User Tier: " + report.userTier);
    Log::print("   - Cost: $" + costText(report.cost));
    return pool_.run([&http = http_, request = std::move(*request)] {
        return trackResult(http.send(request), request.headers);
    });
}

Future<std::optional<UserProfile>> WebAPIClient::fetchUserProfile() {
    const auto token = authToken_.get();
    if (!token) {
        webLog("⚠️", "No auth token available for fetching user profile");
        return readyFuture(std::optional<UserProfile>());
    }
    auto request = this->request("GET", "/api/user/profile", *token);
    if (!request) return readyFuture(std::optional<UserProfile>());
    return pool_.run([&http = http_, request = std::move(*request)] {
        return profileResult(http.send(request), request.headers);
    });
}

Future<AccountStatusResult> WebAPIClient::checkAccountStatus() {
    using Status = AccountStatusResult::Status;
    const auto token = authToken_.get();
    if (!token) {
        webLog("⚠️", "No auth token available for account status check");
        return readyFuture(AccountStatusResult{Status::error, "No auth token"});
    }
    auto request = this->request("GET", "/api/user/account-status", *token);
    if (!request) return readyFuture(AccountStatusResult{Status::error, "Invalid URL"});
    return pool_.run([&http = http_, request = std::move(*request)] {
        return statusResult(http.send(request), request.headers);
    });
}

}  // namespace velko
