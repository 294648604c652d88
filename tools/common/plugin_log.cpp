/*
 * Recognises log lines by matching captured text against the printf formats that produced it, and
 * gives back the text of the placeholders. A line's enum value selects its entry in one static
 * table; the entry's format, less its line feed, is then run against the text by a small recursive
 * matcher. Searching a capture also checks the channel, while is_plugin_line judges the text
 * alone. The caller's fields are replaced only on a match, so a failed lookup leaves them as they
 * were.
 */
#include "plugin_log.h"

#include <cctype>

namespace {

using L = PluginLine;
using C = PluginChannel;

// The result points into the static table and so stays valid until the program ends. Null means
// that the table has no entry for line, which callers treat as no match.
const PluginLineFormat* format_of(PluginLine line) {
    for (const PluginLineFormat& entry : plugin_line_formats()) {
        if (entry.line == line) return &entry;
    }
    return nullptr;
}

// Matches text against format from the given positions: %d takes an optional minus and
// digits, %u digits, %s any text (the shortest that lets the rest match).
bool match_from(const char* format, const char* text, std::vector<std::string>* fields) {
    // Each round compares one literal character; a placeholder ends the loop by handing the rest
    // of the format to a recursive call. A failed match can leave entries in fields, which the
    // caller has to drop.
    for (; *format != '\0'; ++format, ++text) {
        if (format[0] == '%' && (format[1] == 'd' || format[1] == 'u')) {
            // The minus is skipped for %d only, so "-5" matches %d but not %u.
            const char* end = text + (format[1] == 'd' && *text == '-');
            // At least one digit is required, so an empty number or a lone minus does not match.
            if (!isdigit(static_cast<unsigned char>(*end))) return false;
            while (isdigit(static_cast<unsigned char>(*end))) ++end;
            fields->emplace_back(text, end);
            // The digits are taken greedily and never given back: a format with a digit right
            // after %d or %u could not match.
            return match_from(format + 2, end, fields);
        }
        if (format[0] == '%' && format[1] == 's') {
            // Tries the empty string first, then one character more each time. For "param_path =
            // %s, size = %d" and "param_path = a, size = b, size = 12", the field "a" fails
            // because b is no digit, and the search goes on to "a, size = b" with 12 as the
            // number.
            for (const char* end = text;; ++end) {
                const size_t before = fields->size();
                fields->emplace_back(text, end);
                if (match_from(format + 2, end, fields)) return true;
                // Removes this attempt's field and whatever the failed recursion added after it,
                // so that field positions still follow the placeholders.
                fields->resize(before);
                // The empty rest at the terminator has been tried too, so nothing is left to try.
                if (*end == '\0') return false;
            }
        }
        // This also stops at the end of text: its terminator equals no format character, so text
        // is never read past it.
        if (*format != *text) return false;
    }
    // The whole text has to be used up: "data_size = 12 bytes" is no instance of "data_size = %d".
    return *text == '\0';
}

}  // namespace

const std::vector<PluginLineFormat>& plugin_line_formats() {
    // Built on the first call and shared from then on. Entries are found by their line value, so
    // their order does not matter, but two entries for one line would hide the second. The channel
    // is part of the identity: text of kParamPathSize also fits the wider format of kParamPath,
    // and only the channel keeps them apart in find_plugin_line.
    static const std::vector<PluginLineFormat> kFormats = {
        {L::kInputInvalid, C::kAndroid, "[smartpa_param]input parameter invalid\n"},
        {L::kSigCheckFail, C::kAndroid, "[smartpa_param]sig check fail [%d]\n"},
        {L::kParamPath, C::kHost, "[smartpa_param]param_path = %s\n"},
        {L::kParamPathSize, C::kAndroid, "[smartpa_param]param_path = %s, size = %d\n"},
        {L::kParamSize, C::kHost, "[smartpa_param]param size = %d\n"},
        {L::kParseOk, C::kBoth, "[smartpa_param]parse file OK\n"},
        {L::kParseFail, C::kBoth, "[smartpa_param]parse file Fail\n"},
        {L::kBufSize, C::kHost, "[smartpa_param]buf_size = %d\n"},
        {L::kDataSizeInvalid, C::kAndroid, "[smartpa_param]data size invalid\n"},
        {L::kApplyOk, C::kBoth, "[smartpa_param]apply param OK, mode %d\n"},
        {L::kApplyFail, C::kBoth, "[smartpa_param]apply param fail\n"},
        {L::kAmpNotCalibrated, C::kHost, "[smartpa_param]amp not calibrated\n"},
        {L::kDataSize, C::kBoth, "[smartpa_param]data_size = %d\n"},

        {L::kOperationStart, C::kAndroid, "[smartpa_param]%s ++\n"},
        {L::kOperationEnd, C::kAndroid, "[smartpa_param]%s --\n"},
        {L::kFilePath, C::kAndroid, "[smartpa_param]file path = %s\n"},
        {L::kFileMissing, C::kAndroid, "[smartpa_param]sig or param file not exist\n"},
        {L::kSigOpenFail, C::kAndroid, "[smartpa_param]could open param sig file\n"},
        {L::kSigShorterThanHeader, C::kAndroid, "[smartpa_param]param sig size less than header\n"},
        {L::kSigSeekSetFail, C::kAndroid, "[smartpa_param]seek set fail\n"},
        {L::kSigAllocFail, C::kAndroid, "[smartpa_param]alloc msg buffer fail\n"},
        {L::kReadFailed, C::kAndroid, "[smartpa_param]%s read msg failed\n"},
        {L::kHeaderVersion, C::kAndroid, "[smartpa_param]not supported header version\n"},
        {L::kUserInfoSigFail, C::kAndroid, "[smartpa_param]user info sig fail\n"},
        {L::kDataSizeMismatch, C::kAndroid, "[smartpa_param]data size is not match\n"},
        {L::kCrcMismatch, C::kAndroid, "[smartpa_param]data crc is not match\n"},
        {L::kPayloadDigestMissing, C::kAndroid, "[smartpa_param]payload digest missing\n"},
        {L::kPayloadDigestMismatch, C::kAndroid, "[smartpa_param]payload digest not match\n"},
        {L::kScopeWithoutDigest, C::kAndroid, "[smartpa_param]scope without payload digest\n"},
        {L::kScopeMissing, C::kAndroid, "[smartpa_param]scope missing\n"},
        {L::kScopeProductMismatch, C::kAndroid, "[smartpa_param]scope product not match [%s], build [%s]\n"},
        {L::kSecurityVersionTooOld, C::kAndroid, "[smartpa_param]security version too old [%u], floor [%u]\n"},
        {L::kKeyVersionTooOld, C::kAndroid, "[smartpa_param]key version too old [%u], floor [%u]\n"},
        {L::kParamOpenFail, C::kAndroid, "[smartpa_param]open param file fail\n"},
        {L::kParamSeekEndFail, C::kAndroid, "[smartpa_param]%s seek end fail\n"},
        {L::kParamAllocFail, C::kAndroid, "[smartpa_param]alloc param msg buffer fail\n"},
        {L::kParamSeekSetFail, C::kAndroid, "[smartpa_param]%s seek set fail\n"},
        {L::kReadOk, C::kAndroid, "[smartpa_param]%s read msg successfully, ret = %d\n"},
        {L::kParamDigestMismatch, C::kAndroid, "[smartpa_param]param digest not match\n"},
        {L::kBioPubKeyFail, C::kAndroid, "[smartpa_param]bio pub_key fail\n"},
        {L::kPubKeyFail, C::kAndroid, "[smartpa_param]pub_key fail\n"},
        {L::kRsaVerifyResult, C::kAndroid, "[smartpa_param]rsa_verify result [%d]\n"},

        {L::kMixerOpenFail, C::kAndroid, "[smartpa_param]mixer open fail\n"},
        {L::kMixerCtlOpenFail, C::kAndroid, "[smartpa_param]mixer_ctl open fail\n"},
        {L::kT0Coeff, C::kAndroid, "[smartpa_param]t0 coeff [%d]\n"},
        {L::kChipRev, C::kAndroid, "[smartpa_param]chip_rev [%d]\n"},
        {L::kNvramDlopenFail, C::kAndroid, "%s(), dlopen fail! (%s)\n"},
        {L::kNvramNotReady, C::kAndroid, "[smartpa_param]nvram ready over retry cnt\n"},
        {L::kNvramLidMissing, C::kAndroid, "%s get file_lid fail\n"},
        {L::kNvramSizeMismatch, C::kAndroid, "[smartpa_param]result size is not match , use default\n"},
        {L::kNvramDefaultMissing, C::kAndroid, "%s smartpa_default_data is NULL\n"},
        {L::kCalibDcr, C::kAndroid, "[smartpa_param]calib_dcr = %d\n"},
    };
    return kFormats;
}

namespace {

// The captured text has no line feed; every format ends with one. (Not a function of
// captured_log.cpp: that would link the capture, and its __android_log_print, into every
// program that reads this table.)
std::string without_final_line_feed(const char* format) {
    std::string text = format;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool matches(const std::string& format, const std::string& text, std::vector<std::string>* fields) {
    // Collected apart from the caller's vector, because a failed match_from may leave partial
    // fields behind.
    std::vector<std::string> found;
    if (!match_from(format.c_str(), text.c_str(), &found)) return false;
    if (fields != nullptr) *fields = std::move(found);
    return true;
}

}  // namespace

bool is_plugin_line(const std::string& text, PluginLine line, std::vector<std::string>* fields) {
    const PluginLineFormat* entry = format_of(line);
    // A line without an entry matches no text. No channel is checked here, so a caller that has to
    // tell host from Android lines uses find_plugin_line.
    return entry != nullptr && matches(without_final_line_feed(entry->format), text, fields);
}

const LogLine* find_plugin_line(const std::vector<LogLine>& lines, PluginLine line,
                                std::vector<std::string>* fields) {
    const PluginLineFormat* entry = format_of(line);
    if (entry == nullptr) return nullptr;
    const std::string format = without_final_line_feed(entry->format);
    for (const LogLine& captured : lines) {
        // Unless the entry is for both channels, the two comparisons must agree: an Android entry
        // needs an Android line, and a host entry needs one that is not.
        const bool on_channel =
            entry->channel == PluginChannel::kBoth ||
            (entry->channel == PluginChannel::kAndroid) == (captured.channel == LogChannel::kAndroid);
        // The pointer leads into the caller's lines and holds only while that vector is neither
        // changed nor destroyed.
        if (on_channel && matches(format, captured.text, fields)) return &captured;
    }
    return nullptr;
}

bool plugin_logged(const std::vector<LogLine>& lines, PluginLine line, std::vector<std::string>* fields) {
    return find_plugin_line(lines, line, fields) != nullptr;
}
