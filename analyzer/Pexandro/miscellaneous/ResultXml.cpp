/*
 * Builds the result document of a run as XML text, encrypts it in memory and swaps it into place
 * as one file. The text builder checks each record's shape and escapes its values, and throws
 * std::invalid_argument for what it cannot write. The file part then writes a uniquely named
 * temporary in the target's folder, renames it over the target and syncs the folder. The saving
 * function runs these steps in that order and turns any standard exception into a single event for
 * the caller.
 */
#include "Pexandro/miscellaneous/ResultXml.h"
#include "Pexandro/miscellaneous/DurableWrite.h"

#include "Pexandro/crypt/cipherkit.h"
#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/Leftovers.h"
#include "Pexandro/miscellaneous/WinPath.h"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Pexandro::misc {

using pyjson::Json;

namespace {

[[noreturn]] void refuseXml(const std::string& what)
{
    throw std::invalid_argument(what);
}

// Refuses text that no XML 1.0 document can hold: invalid UTF-8, control characters
// other than TAB, LF and CR, surrogates and U+FFFE/U+FFFF.
void requireXmlText(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                refuseXml("a control character cannot be written as XML text");
            ++i;
            continue;
        }
        // The high bits of the lead byte give the length; 0 marks a stray continuation byte or a
        // lead that UTF-8 does not have.
        const std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > text.size())
            refuseXml("text that is not UTF-8 cannot be written as XML text");
        char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                refuseXml("text that is not UTF-8 cannot be written as XML text");
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point that needs this many bytes; anything below it is an overlong
        // form. C0 AF, for instance, decodes to 0x2F, which is under 0x80, and is refused.
        const char32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            refuseXml("text that is not UTF-8 cannot be written as XML text");
        i += len;
    }
}

// Checks the whole text before writing any of it. Line breaks and tabs stay as they are here,
// unlike in escapeAttribute.
std::string escapeText(std::string_view text)
{
    requireXmlText(text);
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string escapeAttribute(std::string_view text)
{
    requireXmlText(text);
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        // An XML parser turns a literal line break or tab inside an attribute into a space, so
        // these are written as character references to survive reading.
        case '\r':
            out += "&#13;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\t':
            out += "&#09;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Does not check the first character, though an XML name may not begin with a digit, "-" or ".";
// the caller puts "AI" in front, which settles that.
void requireTagName(std::string_view tag)
{
    for (const char c : tag)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                || c == '.'))
            refuseXml("\"" + std::string(tag) + "\" cannot be an element name");
}

// One element: empty ones in the short form "<tag />".
std::string element(std::string_view tag, std::string_view nameAttribute, bool hasName, const std::string& content)
{
    // The tag and content go in unchanged, so content must already be escaped or be built from
    // other elements; only the name attribute is escaped here. hasName is separate from the name
    // because an empty name still has to appear as name="".
    std::string out = "<" + std::string(tag);
    if (hasName)
        out += " name=\"" + escapeAttribute(nameAttribute) + "\"";
    if (content.empty())
        return out + " />";
    return out + ">" + content + "</" + std::string(tag) + ">";
}

std::string leaf(std::string_view tag, std::string_view name, std::string_view text)
{
    return element(tag, name, true, escapeText(text));
}

// Returns a reference into the record, valid only while the record lives and is not changed. The
// index serves the error message alone.
const std::string& textField(const Json& record, const char* key, std::size_t index)
{
    if (!record.is_object() || !record.contains(key))
        refuseXml("export record " + std::to_string(index) + " has no " + key);
    if (!record[key].is_string())
        refuseXml("the " + std::string(key) + " of export record " + std::to_string(index) + " is not a text");
    return record[key].get_ref<const std::string&>();
}

} // namespace

std::string resultXmlText(std::string_view scanner_id, std::span<const Json> list_iqs)
{
    std::string body;
    for (std::size_t i = 0; i < list_iqs.size(); ++i) {
        const Json& record = list_iqs[i];
        const std::string index = std::to_string(i);
        // Comes first for a reason: textField also makes sure the record is an object, which the
        // DATA test below relies on.
        const std::string& name = textField(record, "NAME", i);
        if (!record.contains("DATA") || !record["DATA"].is_object())
            refuseXml("export record " + index + " has no DATA map");
        std::string datamatrix;
        for (const auto& [key, pair] : record["DATA"].items()) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                refuseXml("DATA entry " + key + " of export record " + index + " is not a pair of texts");
            // The key "GTIN_01" with the pair ["01", "123"] gives <AI01 name="GTIN">123</AI01>.
            // The name is the part of the key before its first "_", or the whole key if it has
            // none.
            const std::string tag = "AI" + pair[0].get<std::string>();
            requireTagName(tag);
            datamatrix += leaf(tag, key.substr(0, key.find('_')), pair[1].get<std::string>());
        }
        const std::string& result = textField(record, "RESULT", i);
        const std::string& img = textField(record, "img", i);

        std::string indicator = element("Datamatrix", {}, false, datamatrix);
        indicator += element("Resultado", {}, false, leaf("RES", "RESULT", result));
        indicator += element("Imagen", {}, false, leaf("IMG", "IMAGE NAME", img));
        indicator += element("ErrorCode", {}, false, leaf("ERR", "ERROR CODE", "0"));
        indicator += element("Identifier", {}, false, leaf("ID", "IDENTIFIER", index));

        // The scanner id is written again before each record's element, as its sibling and not as
        // its parent.
        body += element("Pexandro_sn", {}, false, escapeText(scanner_id));
        // The index keeps the names apart when two records share a NAME: "X" at positions 0 and 1
        // gives "X_0" and "X_1".
        body += element("IndicadorQuimico", name + "_" + index, true, indicator);
    }
    // With no records the body is empty and the document is just the declaration and <Data />.
    return "<?xml version='1.0' encoding='utf-8'?>\n" + element("Data", {}, false, body);
}

namespace resultfile {

namespace fs = std::filesystem;

constexpr std::string_view kResultName = "IndicadoresQuimicos.dat";
// The prefix, suffix and tag length are used both to make temporaries and to recognise them later,
// so a change here also changes which leftover files are recognised.
constexpr std::string_view kTemporaryPrefix = ".IndicadoresQuimicos.dat.";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTagLength = 6;

[[noreturn]] void failWith(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// Creates a temporary of a name of its own beside `target`: made new (a name already taken,
// by a link too, is never opened), so nothing is ever written through a link.
int createTemporary(const fs::path& target, fs::path& temporary)
{
    // Each random byte gives one hex digit from its low four bits, so six digits allow 16^6 =
    // 16,777,216 names. Only a name that is already taken leads to another try; any other error
    // ends at once. On success the caller owns the descriptor, and temporary holds the path.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string tag;
        for (const char c : crypt::randomBytes(kTagLength))
            tag += "0123456789abcdef"[static_cast<unsigned char>(c) & 15];
        temporary = target.parent_path() / (std::string(kTemporaryPrefix) + tag + std::string(kTemporarySuffix));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            failWith(errno, "cannot create " + temporary.string());
    }
    failWith(EEXIST, "cannot create a temporary beside " + target.string());
}

// Puts `bytes` at `target` through a temporary in the same folder, on the disk before it
// takes the name: a reader, or a run killed at any moment, finds the earlier file or
// the whole new one, never a part.
void replaceDurably(const fs::path& target, std::string_view bytes)
{
    fs::path temporary;
    const int fd = createTemporary(target, temporary);
    int failure = write_synced_and_close(fd, bytes);
    // The rename runs only after the write reported success, so an incomplete temporary never
    // replaces the target. Both paths are in one folder, which lets rename replace the old file in
    // a single step.
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        failure = errno;
    // The error is already stored in failure, since unlink may overwrite errno.
    if (failure != 0) {
        ::unlink(temporary.c_str());
        failWith(failure, "cannot write " + target.string());
    }
    // The new name itself on the disk.
    const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on the target already holds the new bytes, so an exception means that the name may
    // not be durable yet, not that the earlier file is still there.
    if (folder < 0)
        failWith(errno, "cannot open " + target.parent_path().string());
    const bool synced = ::fsync(folder) == 0;
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(folder);
    if (!synced)
        failWith(error, "cannot sync " + target.parent_path().string());
}

} // namespace resultfile

bool is_result_temporary(std::string_view name)
{
    return is_tagged_name(
        name, resultfile::kTemporaryPrefix, resultfile::kTagLength, resultfile::kTemporarySuffix);
}

void save_xml(std::string_view scanner_id, std::span<const Json> list_iqs, std::string_view path)
{
    try {
        const std::filesystem::path resultFile
            = toFsPath(join_paths(path, std::string(resultfile::kResultName)));
        // Encrypted from memory: the result is never on the disk in the clear. The text is
        // taken as a text-mode reading of the document gives it, as it always was.
        crypt::Crypt crypt;
        // Building and encrypting finish before the folder is touched, so a record that cannot be
        // written leaves an earlier result file as it was.
        const std::string encrypted
            = crypt.cryptAES(Json(crypt::textModeNewlines(resultXmlText(scanner_id, list_iqs))), false);
        resultfile::replaceDurably(resultFile, encrypted);
    } catch (const std::exception&) {
        throw TException(TEvent::xmlCreationError);
    }
}

} // namespace Pexandro::misc
