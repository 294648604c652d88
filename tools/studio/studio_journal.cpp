/*
 * Keeps a page's unsaved edits in one JSON file per tuning file. studio_journal_of works out the
 * path once and touches no folder; studio_journal_answer then reads the journal for a GET, or
 * checks, bounds and writes it for a POST. The journal read back is checked as strictly as a
 * request, since it may have been changed on disk meanwhile. An empty path means that no journal
 * can be kept: reading then yields null, keeping answers with the stored problem, and dropping
 * does nothing.
 */
#include "studio_journal.h"

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "files.h"
#include "hex.h"
#include "studio_edits.h"
#include "studio_replies.h"
#include "studio_limits.h"

namespace {

using json = nlohmann::json;

// The folder the journals lie in, under the cache folder the user's environment names.
bool journal_folder(std::string* folder, std::string* problem) {
    const char* cache = getenv("XDG_CACHE_HOME");
    std::string root;
    // A relative or empty XDG_CACHE_HOME is passed over for HOME, not refused; a relative root
    // would make the journal depend on the working directory.
    if (cache != nullptr && cache[0] == '/') {
        root = cache;
    } else if (const char* home = getenv("HOME"); home != nullptr && home[0] == '/') {
        root = std::string(home) + "/.cache";
    } else {
        *problem = "neither XDG_CACHE_HOME nor HOME is an absolute path";
        return false;
    }
    *folder = root + "/smartpa-tune/studio";
    return true;
}

// Makes folder 0700 when it is missing; false with the reason unless it is then a folder
// of the user's own that no one else may enter or write.
bool private_folder(const std::string& folder, std::string* problem) {
    // EEXIST is no failure yet: the checks below decide whether what is already there will do.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = "cannot make " + folder + ": " + strerror(errno);
        return false;
    }
    struct stat status;
    // lstat, not stat: a symbolic link in the folder's place is refused even when it leads to a
    // folder of the user's.
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
        *problem = folder + " is not a folder of this user's own";
        return false;
    }
    // Any bit for group or others counts: 0755 & 077 is 055, so the folder is set to 0700, while
    // 0700 gives 0 and is left as it is.
    if ((status.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
        *problem = "cannot close " + folder + " to others: " + strerror(errno);
        return false;
    }
    return true;
}

// Works back from the journal's path to its three folders and makes them outermost first, since
// mkdir makes one level at a time. A cache folder whose own parent is missing is therefore an
// error.
bool make_folders(const StudioJournal& journal, std::string* problem) {
    const std::string studio = folder_of(journal.path);
    const std::string tune = folder_of(studio);
    const std::string cache = folder_of(tune);
    // The cache folder itself may be shared by other programs: it is made, never changed.
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = "cannot make " + cache + ": " + strerror(errno);
        return false;
    }
    return private_folder(tune, problem) && private_folder(studio, problem);
}

// An empty object passes; null does not, which is how read_kept turns down a missing member.
bool is_text_map(const json& value) {
    if (!value.is_object()) return false;
    for (const auto& [name, text] : value.items()) {
        if (!text.is_string()) return false;
    }
    return true;
}

// What the page asks to keep, as it is to be kept; false with the reason for a 400.
bool kept_of(const std::string& body, json* kept, std::string* error) {
    json request;
    uint64_t mode = 0;
    if (!studio_parse_body(body, &request, &mode, error)) return false;
    const auto revision = request.find("revision");
    if (revision == request.end() || !revision->is_string() || revision->get<std::string>().size() > 64) {
        *error = "revision must be the revision the page read";
        return false;
    }
    // An absent member counts as {}, but one sent as null stays null and is refused below.
    const json edits = request.value("edits", json::object());
    const json read = request.value("read", json::object());
    if (!is_text_map(edits) || !is_text_map(read)) {
        *error = "edits and read must be objects of variable name -> value in units";
        return false;
    }
    char when[32];
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(when, sizeof(when), "%Y-%m-%dT%H:%M:%SZ", &utc);
    *kept = {{"mode", mode}, {"revision", *revision}, {"edits", edits}, {"read", read}, {"saved-at", when}};
    return true;
}

// The journal's edits when it holds some, of this file and of the shape kept_of gives.
json read_kept(const StudioJournal& journal) {
    std::string text, error;
    // The bound leaves 4096 bytes above the longest text keep writes.
    if (journal.path.empty() || !read_file(journal.path, &text, &error, kStudioMaxBody + 4096)) return nullptr;
    json request;
    if (!studio_parse_object(text, &request, &error)) return nullptr;
    // The journal is a file of the user's: one edited by hand to hold no text as "file"
    // offers nothing, where reading it as text would throw.
    const json file = request.value("file", json()), kept = request.value("kept", json());
    // The journal must name the same real path inside as the one it was looked up by. The
    // is_object test also has to come before the calls of kept.value below, which throw on
    // anything else.
    if (!file.is_string() || file.get<std::string>() != journal.file || !kept.is_object()) return nullptr;
    const json mode = kept.value("mode", json());
    // The order matters: kept["edits"] on a const object needs the member to exist, which the
    // is_text_map test before it has proved. Empty edits count as no journal.
    if (!mode.is_number_unsigned() || mode.get<uint64_t>() > 255 || !kept.value("revision", json()).is_string() ||
        !kept.value("saved-at", json()).is_string() || !is_text_map(kept.value("edits", json())) ||
        !is_text_map(kept.value("read", json())) || kept["edits"].empty()) {
        return nullptr;
    }
    return kept;
}

// Every refusal comes before the write, so a failed request leaves the earlier journal in place. A
// path that is missing is reported even when the edits are empty.
StudioReply keep(const StudioJournal& journal, const std::string& body) {
    json kept;
    std::string error;
    if (!kept_of(body, &kept, &error)) return studio_error_reply(400, error);
    if (journal.path.empty()) return studio_error_reply(500, "no unsaved edits can be kept: " + journal.problem);
    if (kept["edits"].empty()) {
        studio_journal_drop(journal);
        return studio_reply(200, {{"kept", false}});
    }
    const std::string text = json{{"file", journal.file}, {"kept", kept}}.dump(-1, ' ', false,
                                                                              json::error_handler_t::replace);
    // The bound is on the whole text to be written, with the file's path, the time and the JSON
    // around the edits, not on the edits alone.
    if (text.size() > kStudioMaxBody) {
        return studio_error_reply(413, "the unsaved edits are more than " + std::to_string(kStudioMaxBody) +
                                           " bytes: they are not kept");
    }
    if (!make_folders(journal, &error)) return studio_error_reply(500, "no unsaved edits can be kept: " + error);
    OutputFile file{journal.path, text, 0600};
    if (!write_file_atomically(file, &error)) return studio_error_reply(500, error);
    return studio_reply(200, {{"kept", true}});
}

}  // namespace

StudioJournal studio_journal_of(const std::string& file_path) {
    StudioJournal journal;
    char real[PATH_MAX];
    // Links are resolved first, so that two names leading to one file share one journal.
    if (realpath(file_path.c_str(), real) == nullptr) {
        journal.problem = "cannot find the real path of " + file_path + ": " + strerror(errno);
        return journal;
    }
    journal.file = real;
    std::string folder;
    if (!journal_folder(&folder, &journal.problem)) return journal;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The 32 bytes of the digest become 64 hexadecimal digits: a name of fixed length without
    // slashes, whatever the path holds.
    SHA256(reinterpret_cast<const unsigned char*>(journal.file.data()), journal.file.size(), digest);
    journal.path = folder + "/" + hex_text(digest, sizeof(digest)) + ".json";
    return journal;
}

StudioReply studio_journal_answer(const StudioJournal& journal, const StudioRequest& request) {
    // A journal that cannot be read or has the wrong shape is answered as null with status 200,
    // not as an error.
    if (request.path == "api/journal" && request.method == "GET") return studio_reply(200, {{"kept", read_kept(journal)}});
    if (request.path == "api/journal" && request.method == "POST") return keep(journal, request.body);
    return studio_error_reply(404, "no such request: " + request.method + " " + request.path);
}

void studio_journal_drop(const StudioJournal& journal) {
    // The result of unlink is not looked at: a journal that is already gone is as good as dropped.
    if (!journal.path.empty()) unlink(journal.path.c_str());
}
