#pragma once

#include "transfer.h"

#include <curl/curl.h>

#include <chrono>
#include <string>

namespace kvtransfer {

// Process-wide libcurl initialisation, done once before the first handle.
void ensureCurlInitialised();

// Options every transfer shares: protocols, redirects, time-outs, low-speed abort, HTTP version.
void applyCommonOptions(CURL* easy, const Settings& settings, bool http2PriorKnowledge);

bool http2PriorKnowledgeReuseBroken();

// A failure worth trying again (connection lost or refused, time-out, server busy).
bool isTransient(CURLcode code, long httpStatus);

// An immediate, definite answer that nobody serves there (connection refused, host unknown), unlike a time-out.
bool isRefusal(CURLcode code);

// The TLS handshake or the server's certificate failed: asking again gives the same answer.
bool isTlsFailure(CURLcode code);

// A cleartext reply that is not HTTP/1: the server speaks HTTP/2 only.
bool looksLikeHttp2Only(CURLcode code, const std::string& url);

std::string describeFailure(CURLcode code, long httpStatus, const char* errorBuffer);

std::chrono::milliseconds backOffDelay(unsigned attempt);

} // namespace kvtransfer
