#include "Pexandro/KVZFormat/kvz_store.h"

#include "Pexandro/ImageBounds.h"

#include <hdf5.h>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

namespace Pexandro::kvz {

using pyjson::Json;

namespace {

// The largest attribute value read back: the calibration polynomial and an indicator's
// export record take a few kilobytes.
constexpr std::size_t kMaxAttributeBytes = 16 * 1024 * 1024;

// HDF5 prints its error stack by default; the archive reports errors as
// exceptions instead and restores the caller's setting when it is done.
class QuietErrors {
public:
    QuietErrors()
    {
        H5Eget_auto2(H5E_DEFAULT, &m_func, &m_data);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~QuietErrors() { H5Eset_auto2(H5E_DEFAULT, m_func, m_data); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    H5E_auto2_t m_func = nullptr;
    void* m_data = nullptr;
};

herr_t collectError(unsigned /*n*/, const H5E_error2_t* error, void* data)
{
    auto& text = *static_cast<std::string*>(data);
    text += text.empty() ? " (" : "; ";
    text += error->func_name ? error->func_name : "?";
    text += ": ";
    text += error->desc ? error->desc : "";
    return 0;
}

// `what` with the library's own account of the failure.
[[noreturn]] void fail(const std::string& what)
{
    std::string details;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collectError, &details);
    H5Eclear2(H5E_DEFAULT);
    if (!details.empty())
        details += ")";
    throw KVZError(what + details);
}

// One HDF5 identifier, closed with the object.
class Handle {
public:
    Handle() = default;
    Handle(hid_t id, herr_t (*closer)(hid_t))
        : m_id(id)
        , m_closer(closer)
    {
    }
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept
        : m_id(std::exchange(other.m_id, H5I_INVALID_HID))
        , m_closer(other.m_closer)
    {
    }
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_id = std::exchange(other.m_id, H5I_INVALID_HID);
            m_closer = other.m_closer;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    [[nodiscard]] hid_t get() const { return m_id; }
    [[nodiscard]] bool valid() const { return m_id >= 0; }
    herr_t reset()
    {
        herr_t status = 0;
        if (m_id >= 0 && m_closer)
            status = m_closer(m_id);
        m_id = H5I_INVALID_HID;
        return status;
    }

private:
    hid_t m_id = H5I_INVALID_HID;
    herr_t (*m_closer)(hid_t) = nullptr;
};

Handle checked(hid_t id, herr_t (*closer)(hid_t), const std::string& what)
{
    if (id < 0)
        fail(what);
    return Handle(id, closer);
}

void check(herr_t status, const std::string& what)
{
    if (status < 0)
        fail(what);
}

// The non-empty parts of a "/"-separated name.
std::vector<std::string> components(std::string_view name)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = name.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? name.size() : slash;
        if (end > start)
            parts.emplace_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string joinPath(std::string_view base, std::string_view name)
{
    std::string path(base);
    for (const std::string& part : components(name)) {
        if (path.empty() || path.back() != '/')
            path += '/';
        path += part;
    }
    return path.empty() ? "/" : path;
}

// Whether `loc` has a member at the (possibly nested) name.
bool linkExists(hid_t loc, std::string_view name)
{
    const std::vector<std::string> parts = components(name);
    if (parts.empty())
        return false;
    std::string prefix;
    for (const std::string& part : parts) {
        prefix += prefix.empty() ? part : "/" + part;
        // A prefix that names a dataset makes the next test fail: no such member.
        if (H5Lexists(loc, prefix.c_str(), H5P_DEFAULT) <= 0) {
            H5Eclear2(H5E_DEFAULT);
            return false;
        }
    }
    return true;
}

// Link creation that makes missing intermediate groups, so nested names work as
// they do in lookups.
Handle intermediateLinks()
{
    Handle lcpl = checked(H5Pcreate(H5P_LINK_CREATE), H5Pclose, "cannot create link properties");
    check(H5Pset_create_intermediate_group(lcpl.get(), 1), "cannot set link properties");
    return lcpl;
}

Handle createGroup(hid_t loc, std::string_view name)
{
    const Handle lcpl = intermediateLinks();
    return checked(H5Gcreate2(loc, std::string(name).c_str(), lcpl.get(), H5P_DEFAULT, H5P_DEFAULT), H5Gclose,
        "cannot create group " + std::string(name));
}

Handle openGroup(hid_t loc, std::string_view name)
{
    return checked(
        H5Gopen2(loc, std::string(name).c_str(), H5P_DEFAULT), H5Gclose, "cannot open group " + std::string(name));
}

herr_t collectName(hid_t /*group*/, const char* name, const H5L_info_t* /*info*/, void* data)
{
    static_cast<std::vector<std::string>*>(data)->emplace_back(name);
    return 0;
}

// Member names in the name index's ascending order.
std::vector<std::string> memberNames(hid_t group)
{
    std::vector<std::string> names;
    hsize_t index = 0;
    check(H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, &index, collectName, &names), "cannot list a group");
    return names;
}

herr_t collectAttributeName(hid_t /*object*/, const char* name, const H5A_info_t* /*info*/, void* data)
{
    static_cast<std::vector<std::string>*>(data)->emplace_back(name);
    return 0;
}

// An attribute's bytes: the opaque value, or the text of a string attribute.
std::string readAttribute(hid_t object, const char* name, const std::string& where)
{
    const htri_t exists = H5Aexists(object, name);
    if (exists < 0)
        fail("cannot look up attribute " + std::string(name) + " of " + where);
    if (exists == 0)
        throw KVZNotFound("no attribute " + std::string(name) + " in " + where);
    const Handle attribute = checked(H5Aopen(object, name, H5P_DEFAULT), H5Aclose, "cannot open attribute " + where);
    const Handle type = checked(H5Aget_type(attribute.get()), H5Tclose, "cannot read attribute type");
    const Handle space = checked(H5Aget_space(attribute.get()), H5Sclose, "cannot read attribute space");
    if (H5Sget_simple_extent_npoints(space.get()) != 1)
        throw KVZError("attribute " + std::string(name) + " of " + where + " is not a single value");

    // The value's size is the file's word; ours are a calibration and one export record.
    if (H5Tget_size(type.get()) > kMaxAttributeBytes)
        throw KVZError("attribute " + std::string(name) + " of " + where + " is larger than any record");
    switch (H5Tget_class(type.get())) {
    case H5T_OPAQUE: {
        std::string bytes(H5Tget_size(type.get()), '\0');
        check(H5Aread(attribute.get(), type.get(), bytes.data()), "cannot read attribute " + std::string(name));
        return bytes;
    }
    case H5T_STRING: {
        if (H5Tis_variable_str(type.get()) > 0) {
            const Handle memory = checked(H5Tcopy(H5T_C_S1), H5Tclose, "cannot make a string type");
            check(H5Tset_size(memory.get(), H5T_VARIABLE), "cannot make a string type");
            check(H5Tset_cset(memory.get(), H5Tget_cset(type.get())), "cannot make a string type");
            char* text = nullptr;
            check(H5Aread(attribute.get(), memory.get(), &text), "cannot read attribute " + std::string(name));
            std::string value = text ? text : "";
            H5free_memory(text);
            return value;
        }
        std::string bytes(H5Tget_size(type.get()), '\0');
        check(H5Aread(attribute.get(), type.get(), bytes.data()), "cannot read attribute " + std::string(name));
        if (H5Tget_strpad(type.get()) == H5T_STR_SPACEPAD)
            bytes.erase(bytes.find_last_not_of(' ') + 1);
        else
            bytes.resize(std::min(bytes.size(), bytes.find('\0')));
        return bytes;
    }
    default:
        throw KVZError("attribute " + std::string(name) + " of " + where + " holds neither bytes nor text");
    }
}

void writeScalarAttribute(hid_t object, const char* name, hid_t type, const void* data)
{
    const Handle space = checked(H5Screate(H5S_SCALAR), H5Sclose, "cannot make a scalar space");
    const Handle attribute = checked(H5Acreate2(object, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
        "cannot create attribute " + std::string(name));
    check(H5Awrite(attribute.get(), type, data), "cannot write attribute " + std::string(name));
}

// The next image number of a model group: one more than the highest stored.
unsigned long long nextImageNumber(hid_t modelGroup, const std::string& where)
{
    unsigned long long next = 0;
    for (const std::string& name : memberNames(modelGroup)) {
        const bool digits
            = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits)
            throw KVZError("image name " + name + " in " + where + " is not a number");
        unsigned long long number = 0;
        try {
            number = std::stoull(name);
        } catch (const std::exception&) {
            throw KVZError("image name " + name + " in " + where + " is too large");
        }
        if (number == ULLONG_MAX)
            throw KVZError("image name " + name + " in " + where + " is too large");
        next = std::max(next, number + 1);
    }
    return next;
}

class OpenCvWindow final : public ImageWindow {
public:
    void show(const std::string& title, int width, int height, const cv::Mat& image) override
    {
        cv::namedWindow(title, cv::WINDOW_KEEPRATIO);
        cv::resizeWindow(title, width, height);
        cv::imshow(title, image);
        cv::waitKey(0);
        cv::destroyAllWindows();
    }
};

// Forces what was written to `path` onto the disk.
void syncFile(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        throw KVZError("cannot open " + path + " to sync it: " + std::strerror(errno));
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced)
        throw KVZError("cannot sync " + path + ": " + std::strerror(error));
}

// File access that really closes the file on H5Fclose, even if an identifier of
// one of its objects were still open: the copy is renamed into place right after.
Handle closingAccess()
{
    Handle fapl = checked(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "cannot create file access properties");
    check(H5Pset_fclose_degree(fapl.get(), H5F_CLOSE_STRONG), "cannot set file access properties");
    return fapl;
}

} // namespace

namespace detail {

struct Archive {
    Handle file;
    Handle scannerGroup;
    Handle dataGroup;
    std::string scannerPath;
    std::string dataPath;
    // Appending: the archive's own name, and the copy that is written instead and
    // takes its place when closed. Both empty otherwise.
    std::string target;
    std::string workingCopy;

    [[nodiscard]] hid_t fileId() const
    {
        if (!file.valid())
            throw KVZError("the archive is closed");
        return file.get();
    }

    void close()
    {
        dataGroup.reset();
        scannerGroup.reset();
        if (!file.valid())
            return;
        const bool closed = file.reset() >= 0;
        if (workingCopy.empty()) {
            if (!closed)
                fail("cannot close the archive");
            return;
        }
        const std::string copy = std::exchange(workingCopy, {});
        try {
            if (!closed)
                fail("cannot close the archive copy " + copy);
            replaceTarget(copy);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(copy, ignored);
            throw;
        }
    }

    // An append that did not get as far as opening: the archive stays as it was.
    void discard() noexcept
    {
        dataGroup.reset();
        scannerGroup.reset();
        file.reset();
        if (!workingCopy.empty()) {
            std::error_code ignored;
            std::filesystem::remove(std::exchange(workingCopy, {}), ignored);
        }
    }

private:
    // The closed copy goes to the disk, must open as an archive that holds the
    // scanner's groups, and only then replaces the archive in one rename.
    void replaceTarget(const std::string& copy) const
    {
        syncFile(copy, O_RDONLY);
        {
            const Handle check = checked(H5Fopen(copy.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose,
                "the archive copy " + copy + " does not open");
            if (!linkExists(check.get(), dataPath))
                throw KVZError("the archive copy " + copy + " lacks " + dataPath);
        }
        std::error_code error;
        std::filesystem::rename(copy, target, error);
        if (error)
            throw KVZError("cannot replace " + target + ": " + error.message());
        const std::filesystem::path folder = std::filesystem::path(target).parent_path();
        try {
            syncFile(folder.empty() ? std::string(".") : folder.string(), O_RDONLY | O_DIRECTORY);
        } catch (const KVZError&) {
            // The rename is done; a folder that cannot be synced only delays it on the disk.
        }
    }
};

} // namespace detail

namespace {

// The object at a full path, checked part by part so that a missing member is a
// not-found error rather than an HDF5 error.
Node::Kind kindAt(hid_t file, const std::string& path)
{
    if (path == "/")
        return Node::Kind::Group;
    if (!linkExists(file, path))
        throw KVZNotFound("no member " + path + " in the archive");
    const Handle object
        = checked(H5Oopen(file, path.c_str(), H5P_DEFAULT), H5Oclose, "cannot open " + path + " in the archive");
    switch (H5Iget_type(object.get())) {
    case H5I_GROUP:
        return Node::Kind::Group;
    case H5I_DATASET:
        return Node::Kind::Dataset;
    default:
        throw KVZError(path + " is neither a group nor a dataset");
    }
}

cv::Mat readImage(hid_t file, const std::string& path)
{
    const Handle dataset = checked(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose, "cannot open dataset " + path);
    const Handle space = checked(H5Dget_space(dataset.get()), H5Sclose, "cannot read the shape of " + path);
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank != 3)
        throw std::invalid_argument("the image " + path + " is not height x width x channels");
    hsize_t dims[3] = {};
    H5Sget_simple_extent_dims(space.get(), dims, nullptr);
    // Each axis is the file's word; their product must still be a picture.
    if (dims[0] > INT_MAX || dims[1] > INT_MAX || dims[2] < 1 || dims[2] > CV_CN_MAX
        || static_cast<double>(dims[0]) * static_cast<double>(dims[1]) * static_cast<double>(dims[2])
            > static_cast<double>(kMaxImageElements))
        throw std::invalid_argument("the image " + path + " has a shape no image can have");
    cv::Mat image(static_cast<int>(dims[0]), static_cast<int>(dims[1]), CV_8UC(static_cast<int>(dims[2])));
    if (!image.empty())
        check(
            H5Dread(dataset.get(), H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, image.data), "cannot read " + path);
    return image;
}

} // namespace

Node::Node(std::shared_ptr<detail::Archive> archive, std::string path, Kind kind)
    : m_archive(std::move(archive))
    , m_path(std::move(path))
    , m_kind(kind)
{
}

std::vector<std::string> Node::keys() const
{
    const QuietErrors quiet;
    if (m_kind != Kind::Group)
        throw KVZError(m_path + " is not a group");
    const Handle group = openGroup(m_archive->fileId(), m_path);
    return memberNames(group.get());
}

Node Node::operator[](std::string_view name) const
{
    const QuietErrors quiet;
    if (m_kind != Kind::Group)
        throw KVZNotFound(m_path + " is a dataset and has no members");
    const std::string path = joinPath(m_path, name);
    if (path == m_path)
        throw KVZNotFound("no member named '" + std::string(name) + "' in " + m_path);
    return Node(m_archive, path, kindAt(m_archive->fileId(), path));
}

std::vector<std::uint64_t> Node::shape() const
{
    const QuietErrors quiet;
    if (m_kind != Kind::Dataset)
        throw KVZError(m_path + " is not a dataset");
    const Handle dataset = checked(
        H5Dopen2(m_archive->fileId(), m_path.c_str(), H5P_DEFAULT), H5Dclose, "cannot open dataset " + m_path);
    const Handle space = checked(H5Dget_space(dataset.get()), H5Sclose, "cannot read the shape of " + m_path);
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 0)
        fail("cannot read the shape of " + m_path);
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
    return { dims.begin(), dims.end() };
}

std::vector<std::string> Node::attrs() const
{
    const QuietErrors quiet;
    const Handle object
        = checked(H5Oopen(m_archive->fileId(), m_path.c_str(), H5P_DEFAULT), H5Oclose, "cannot open " + m_path);
    std::vector<std::string> names;
    hsize_t index = 0;
    check(H5Aiterate2(object.get(), H5_INDEX_NAME, H5_ITER_INC, &index, collectAttributeName, &names),
        "cannot list the attributes of " + m_path);
    return names;
}

KVZFile::KVZFile(std::optional<std::string> fileName, std::string_view mode, std::optional<ScannerInfo> scanner)
{
    if (!fileName)
        throw KVZError("-- imgDict -- No se pasa nombre de archivo.");
    const QuietErrors quiet;
    auto archive = std::make_shared<detail::Archive>();

    if (scanner) {
        const std::string poly = pyjson::dumps(scanner->poly);
        if (mode != "w" && mode != "a")
            throw std::invalid_argument(
                "an archive opened with a scanner map needs mode \"w\" or \"a\", not \"" + std::string(mode) + "\"");
        archive->scannerPath = joinPath("/", scanner->id);
        archive->dataPath = joinPath(archive->scannerPath, "data");
        try {
            bool reuse = false;
            if (mode == "w") {
                archive->file = checked(H5Fcreate(fileName->c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose,
                    "cannot create the archive " + *fileName);
            } else {
                // HDF5 writes in place and keeps no journal: a process killed while it
                // appends can leave a file that no longer opens, and every image with it.
                // So the appends go to a copy, which close() puts in the archive's place.
                const std::string copy = workingCopyName(*fileName);
                std::error_code error;
                const bool exists = std::filesystem::exists(*fileName, error);
                archive->target = *fileName;
                archive->workingCopy = copy;
                const Handle fapl = closingAccess();
                if (exists) {
                    std::filesystem::copy_file(
                        *fileName, copy, std::filesystem::copy_options::overwrite_existing, error);
                    if (error)
                        throw KVZError("cannot open the archive " + *fileName + ": " + error.message());
                    archive->file = checked(H5Fopen(copy.c_str(), H5F_ACC_RDWR, fapl.get()), H5Fclose,
                        "cannot open the archive " + *fileName);
                } else {
                    archive->file = checked(H5Fcreate(copy.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()), H5Fclose,
                        "cannot create the archive " + *fileName);
                }
                reuse = linkExists(archive->file.get(), scanner->id);
            }
            if (reuse) {
                archive->scannerGroup = openGroup(archive->file.get(), scanner->id);
                if (!linkExists(archive->scannerGroup.get(), "data"))
                    throw KVZNotFound("the scanner group " + scanner->id + " has no data group");
                archive->dataGroup = openGroup(archive->scannerGroup.get(), "data");
            } else {
                archive->scannerGroup = createGroup(archive->file.get(), scanner->id);
                archive->dataGroup = createGroup(archive->scannerGroup.get(), "data");
            }

            const hid_t group = archive->scannerGroup.get();
            const htri_t hasPoly = H5Aexists(group, "poly");
            check(hasPoly, "cannot look up the calibration");
            if (hasPoly > 0)
                check(H5Adelete(group, "poly"), "cannot replace the calibration");
            const Handle type
                = checked(H5Tcreate(H5T_OPAQUE, poly.size()), H5Tclose, "cannot make the calibration type");
            // The empty tag is what numpy byte records carry, so h5py reads the value back.
            check(H5Tset_tag(type.get(), ""), "cannot make the calibration type");
            writeScalarAttribute(group, "poly", type.get(), poly.data());
        } catch (...) {
            archive->discard();
            throw;
        }
        m_scanner = std::move(scanner);
    } else {
        if (mode != "r")
            throw std::invalid_argument("Invalid initialization");
        std::error_code error;
        if (!std::filesystem::is_regular_file(*fileName, error))
            throw KVZError("-- imgDict -- El archivo no existe.");
        archive->file = checked(
            H5Fopen(fileName->c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose, "cannot open the archive " + *fileName);
    }
    m_archive = std::move(archive);
}

KVZFile::~KVZFile()
{
    try {
        close();
    } catch (const std::exception&) {
        // Nothing more can be done for a file that does not close.
    }
}

KVZFile::KVZFile(KVZFile&&) noexcept = default;

KVZFile& KVZFile::operator=(KVZFile&& other) noexcept
{
    if (this != &other) {
        try {
            close();
        } catch (const std::exception&) {
        }
        m_archive = std::move(other.m_archive);
        m_scanner = std::move(other.m_scanner);
    }
    return *this;
}

std::optional<Node> KVZFile::scannerGroup() const
{
    if (!m_archive || !m_archive->scannerGroup.valid())
        return std::nullopt;
    return Node(m_archive, m_archive->scannerPath, Node::Kind::Group);
}

std::optional<Node> KVZFile::dataGroup() const
{
    if (!m_archive || !m_archive->dataGroup.valid())
        return std::nullopt;
    return Node(m_archive, m_archive->dataPath, Node::Kind::Group);
}

void KVZFile::append_image(const cv::Mat& arrayBGR, const Json& metadata)
{
    const QuietErrors quiet;
    if (arrayBGR.dims != 2 || arrayBGR.depth() != CV_8U)
        throw std::invalid_argument("the archive keeps 8-bit images of height x width x channels");
    if (arrayBGR.empty())
        throw std::invalid_argument("the image to archive is empty");
    std::vector<std::uint64_t> shape { static_cast<std::uint64_t>(arrayBGR.rows),
        static_cast<std::uint64_t>(arrayBGR.cols) };
    if (arrayBGR.channels() > 1)
        shape.push_back(static_cast<std::uint64_t>(arrayBGR.channels()));
    const std::vector<std::uint64_t> chunk = guessChunk(shape, 1);

    if (!metadata.is_object() || !metadata.contains("NAME"))
        throw KVZNotFound("the record has no NAME");
    if (!metadata["NAME"].is_string())
        throw KVZError("the record's NAME is not a text");
    const std::string name = metadata["NAME"].get<std::string>();
    const std::string text = pyjson::dumps(metadata);

    if (!m_archive)
        throw KVZError("the archive is closed");
    (void)m_archive->fileId();
    if (!m_archive->dataGroup.valid())
        throw KVZError("the archive was opened for reading and cannot take images");
    const hid_t dataGroup = m_archive->dataGroup.get();

    Handle modelGroup;
    unsigned long long number = 0;
    if (!linkExists(dataGroup, name)) {
        modelGroup = createGroup(dataGroup, name);
    } else {
        modelGroup = openGroup(dataGroup, name);
        number = nextImageNumber(modelGroup.get(), joinPath(m_archive->dataPath, name));
    }
    char indKey[32];
    std::snprintf(indKey, sizeof indKey, "%05llu", number);

    const Handle imageGroup = createGroup(modelGroup.get(), indKey);

    const cv::Mat data = arrayBGR.isContinuous() ? arrayBGR : arrayBGR.clone();
    const std::vector<hsize_t> dims(shape.begin(), shape.end());
    const std::vector<hsize_t> chunkDims(chunk.begin(), chunk.end());
    const int rank = static_cast<int>(dims.size());
    const Handle space = checked(H5Screate_simple(rank, dims.data(), nullptr), H5Sclose, "cannot make the image shape");
    const Handle dcpl = checked(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "cannot make dataset properties");
    check(H5Pset_chunk(dcpl.get(), rank, chunkDims.data()), "cannot set the chunk shape");
    check(H5Pset_deflate(dcpl.get(), 1), "cannot set compression");
    const Handle dataset
        = checked(H5Dcreate2(imageGroup.get(), "img", H5T_STD_U8LE, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT),
            H5Dclose, "cannot create the image dataset");
    check(
        H5Dwrite(dataset.get(), H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data), "cannot write the image");

    const Handle type = checked(H5Tcopy(H5T_C_S1), H5Tclose, "cannot make the record type");
    check(H5Tset_size(type.get(), text.size()), "cannot make the record type");
    check(H5Tset_strpad(type.get(), H5T_STR_NULLPAD), "cannot make the record type");
    check(H5Tset_cset(type.get(), H5T_CSET_ASCII), "cannot make the record type");
    writeScalarAttribute(imageGroup.get(), "metadata", type.get(), text.data());
}

std::vector<std::string> KVZFile::keys() const
{
    const QuietErrors quiet;
    if (!m_archive)
        throw KVZError("the archive is closed");
    const Handle root = openGroup(m_archive->fileId(), "/");
    return memberNames(root.get());
}

Json KVZFile::get_poly(std::string_view scanner) const
{
    const Node group = (*this)[scanner];
    const QuietErrors quiet;
    const Handle object = checked(
        H5Oopen(m_archive->fileId(), group.path().c_str(), H5P_DEFAULT), H5Oclose, "cannot open " + group.path());
    return pyjson::loads(readAttribute(object.get(), "poly", group.path()));
}

Json KVZFile::get_attrs(std::string_view scanner, std::string_view indicator, std::string_view key) const
{
    const std::string path = std::string(scanner) + "/data/" + std::string(indicator) + "/" + std::string(key);
    const Node image = (*this)[path];
    const QuietErrors quiet;
    const Handle object = checked(
        H5Oopen(m_archive->fileId(), image.path().c_str(), H5P_DEFAULT), H5Oclose, "cannot open " + image.path());
    return pyjson::loads(readAttribute(object.get(), "metadata", image.path()));
}

void KVZFile::show_image(std::string_view scanner, std::string_view indicator, std::string_view key) const
{
    OpenCvWindow window;
    show_image(scanner, indicator, key, window);
}

void KVZFile::show_image(
    std::string_view scanner, std::string_view indicator, std::string_view key, ImageWindow& window) const
{
    const std::string path = std::string(scanner) + "/data/" + std::string(indicator) + "/" + std::string(key) + "/img";
    const Node node = (*this)[path];
    cv::Mat image;
    {
        const QuietErrors quiet;
        if (node.kind() != Node::Kind::Dataset)
            throw std::invalid_argument(node.path() + " is not an image");
        image = readImage(m_archive->fileId(), node.path());
    }
    const std::string title = std::string(scanner) + ": " + std::string(indicator) + "\\" + std::string(key);
    window.show(title, image.cols / 5, image.rows / 5, image);
}

std::string KVZFile::workingCopyName(std::string_view fileName)
{
    return std::string(fileName) + ".append.tmp";
}

void KVZFile::close()
{
    if (!m_archive)
        return;
    const QuietErrors quiet;
    m_archive->close();
}

Node KVZFile::operator[](std::string_view name) const
{
    if (!m_archive)
        throw KVZError("the archive is closed");
    return Node(m_archive, "/", Node::Kind::Group)[name];
}

void KVZFile::filter_attr(std::optional<std::string_view> /*attr*/, std::string_view /*condition*/) const { }

std::vector<std::uint64_t> KVZFile::guessChunk(const std::vector<std::uint64_t>& shape, std::size_t typeSize)
{
    constexpr double kBase = 16 * 1024;
    constexpr double kMin = 8 * 1024;
    constexpr double kMax = 1024 * 1024;
    if (shape.empty())
        throw std::invalid_argument("a scalar dataset has no chunks");

    // An axis of length 0 counts as 1024, as for a dataset still to grow.
    std::vector<double> chunks;
    for (const std::uint64_t n : shape)
        chunks.push_back(n == 0 ? 1024.0 : static_cast<double>(n));
    const auto product = [&chunks] {
        double p = 1;
        for (const double c : chunks)
            p *= c;
        return p;
    };
    const double size = static_cast<double>(typeSize);
    const double datasetBytes = product() * size;
    const double target = std::clamp(kBase * std::pow(2.0, std::log10(datasetBytes / (1024.0 * 1024.0))), kMin, kMax);

    for (std::size_t index = 0;; ++index) {
        const double chunkBytes = product() * size;
        if ((chunkBytes < target || std::abs(chunkBytes - target) / target < 0.5) && chunkBytes < kMax)
            break;
        if (product() == 1)
            break; // one element is larger than the largest chunk
        double& axis = chunks[index % chunks.size()];
        axis = std::ceil(axis / 2.0);
    }
    std::vector<std::uint64_t> out;
    for (const double c : chunks)
        out.push_back(static_cast<std::uint64_t>(c));
    return out;
}

} // namespace Pexandro::kvz
