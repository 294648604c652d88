// The plug-in's log lines, in one table: the tools decide what happened from them, never
// from text of their own. A test holds the table to the formats written in src/, so a
// line that changes there fails it until the table follows.
#pragma once

#include <string>
#include <vector>

#include "captured_log.h"

enum class PluginLine {
    // loading, the size query and block production
    kInputInvalid,
    kSigCheckFail,
    kParamPath,
    kParamPathSize,
    kParamSize,
    kParseOk,
    kParseFail,
    kBufSize,
    kDataSizeInvalid,
    kApplyOk,
    kApplyFail,
    kAmpNotCalibrated,
    kDataSize,
    // the signature check
    kOperationStart,
    kOperationEnd,
    kFilePath,
    kFileMissing,
    kSigOpenFail,
    kSigShorterThanHeader,
    kSigSeekSetFail,
    kSigAllocFail,
    kReadFailed,
    kHeaderVersion,
    kUserInfoSigFail,
    kDataSizeMismatch,
    kCrcMismatch,
    kPayloadDigestMissing,
    kPayloadDigestMismatch,
    kScopeWithoutDigest,
    kScopeMissing,
    kScopeProductMismatch,
    kSecurityVersionTooOld,
    kKeyVersionTooOld,
    kParamOpenFail,
    kParamSeekEndFail,
    kParamAllocFail,
    kParamSeekSetFail,
    kReadOk,
    kParamDigestMismatch,
    kBioPubKeyFail,
    kPubKeyFail,
    kRsaVerifyResult,
    // the mixer and NVRAM reads
    kMixerOpenFail,
    kMixerCtlOpenFail,
    kT0Coeff,
    kChipRev,
    kNvramDlopenFail,
    kNvramNotReady,
    kNvramLidMissing,
    kNvramSizeMismatch,
    kNvramDefaultMissing,
    kCalibDcr,
};

enum class PluginChannel { kAndroid, kHost, kBoth };

struct PluginLineFormat {
    PluginLine line;
    PluginChannel channel;
    const char* format;  // the printf format exactly as the plug-in writes it
};

// Every line the plug-in writes to its log or the host's callback.
const std::vector<PluginLineFormat>& plugin_line_formats();

// True when text (without its line feed) is an instance of line's format; fields then
// holds the text of each %d, %u and %s, in order.
bool is_plugin_line(const std::string& text, PluginLine line, std::vector<std::string>* fields = nullptr);

// The first captured line on the line's channel that is an instance of it, or null.
const LogLine* find_plugin_line(const std::vector<LogLine>& lines, PluginLine line,
                                std::vector<std::string>* fields = nullptr);

// True when find_plugin_line finds one.
bool plugin_logged(const std::vector<LogLine>& lines, PluginLine line, std::vector<std::string>* fields = nullptr);
