#pragma once

#include "Pexandro/pyjson/PyJson.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The KVZ image archive: one HDF5 file that keeps every analysed indicator image
// with its export record and the calibration of the scanner that took it.
//
//   /<scanner id>                       group, attribute "poly": the calibration as
//                                       JSON text in an opaque scalar
//   /<scanner id>/data                  group
//   /<scanner id>/data/<NAME>           group per indicator model
//   /<scanner id>/data/<NAME>/<00000>   group per image, numbered from 00000, with
//                                       attribute "metadata": the record as ASCII
//                                       JSON text
//   /<scanner id>/data/<NAME>/<00000>/img   dataset: the B, G, R image, unsigned
//                                       8-bit, height x width x 3, chunked, deflate 1
namespace Pexandro::kvz {

// Every failure of the archive: HDF5 errors (the library's message is kept), a
// closed archive, a name that exists already, an image name that is not a number.
class KVZError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A member (scanner, data group, model, image, attribute) or a record key that is
// not there.
class KVZNotFound : public KVZError {
public:
    using KVZError::KVZError;
};

// The scanner map an archive is opened with: the id names the scanner group, the
// calibration value is kept as that group's "poly".
struct ScannerInfo {
    std::string id;
    pyjson::Json poly;
};

// Where show_image shows an image; the default is an OpenCV window.
class ImageWindow {
public:
    virtual ~ImageWindow() = default;
    // Shows `image` in a window named `title`, sized width x height, until a key
    // is pressed.
    virtual void show(const std::string& title, int width, int height, const cv::Mat& image) = 0;
};

namespace detail {
struct Archive;
}

// A group or dataset of an open archive, looked up by name.
class Node {
public:
    enum class Kind { Group, Dataset };

    [[nodiscard]] Kind kind() const { return m_kind; }
    // Its full path in the file, "/" for the root.
    [[nodiscard]] const std::string& path() const { return m_path; }
    // A group's member names in ascending name order.
    [[nodiscard]] std::vector<std::string> keys() const;
    // A group's member; a "/"-separated name reaches nested members. Throws
    // KVZNotFound.
    [[nodiscard]] Node operator[](std::string_view name) const;
    // A dataset's dimensions.
    [[nodiscard]] std::vector<std::uint64_t> shape() const;
    // The names of its attributes in ascending name order.
    [[nodiscard]] std::vector<std::string> attrs() const;

private:
    friend class KVZFile;
    Node(std::shared_ptr<detail::Archive> archive, std::string path, Kind kind);

    std::shared_ptr<detail::Archive> m_archive;
    std::string m_path;
    Kind m_kind;
};

class KVZFile {
public:
    // The archive file extension; file names are taken as given.
    static constexpr std::string_view DEFAULT_EXT = ".kvz";

    // Opens the archive at the full path `fileName`.
    // With a scanner map, mode "w" creates the file (an existing one is emptied)
    // with the scanner group and its data group; mode "a" opens it for writing,
    // creating it when missing, and reuses the scanner group of that id (with its
    // data group) or creates both; either way the group's "poly" is written anew.
    // Mode "a" writes to a copy beside the archive (workingCopyName), which close()
    // syncs, checks and renames over the archive: until then the archive stays as it
    // was, so an append that is interrupted loses none of the images stored before.
    // Another mode with a scanner map throws std::invalid_argument before any file
    // is touched. Without a scanner map only mode "r" is allowed (otherwise
    // std::invalid_argument "Invalid initialization"): `fileName` must name an
    // existing file ("-- imgDict -- El archivo no existe."), opened read-only.
    // Without a file name: "-- imgDict -- No se pasa nombre de archivo.".
    // Other failures: KVZError from HDF5, pyjson::JsonError from the calibration.
    explicit KVZFile(std::optional<std::string> fileName = std::nullopt, std::string_view mode = "r",
        std::optional<ScannerInfo> scanner = std::nullopt);
    ~KVZFile();
    KVZFile(const KVZFile&) = delete;
    KVZFile& operator=(const KVZFile&) = delete;
    KVZFile(KVZFile&&) noexcept;
    KVZFile& operator=(KVZFile&&) noexcept;

    // The scanner map given at opening, and its groups; none when opened without.
    [[nodiscard]] const std::optional<ScannerInfo>& scanner() const { return m_scanner; }
    [[nodiscard]] std::optional<Node> scannerGroup() const;
    [[nodiscard]] std::optional<Node> dataGroup() const;

    // Archives one image (unsigned 8-bit, height x width x 3 in B, G, R order; a
    // one-channel image is stored as height x width) with its export record, which
    // must hold the model name as text under "NAME": as the next image of that
    // model, one more than the highest number stored for it. Throws
    // std::invalid_argument for an image of another kind or an empty one, KVZNotFound
    // for a record without "NAME", pyjson::JsonError for a record JSON cannot hold,
    // KVZError otherwise (an archive opened for reading has no data group).
    // Steps done before a failure stay in the file.
    void append_image(const cv::Mat& arrayBGR, const pyjson::Json& metadata);

    // The scanner ids, in ascending name order.
    [[nodiscard]] std::vector<std::string> keys() const;
    // The calibration stored for the scanner id.
    [[nodiscard]] pyjson::Json get_poly(std::string_view scanner) const;
    // The export record of image `key` (its five-digit name) of model `indicator`.
    [[nodiscard]] pyjson::Json get_attrs(
        std::string_view scanner, std::string_view indicator, std::string_view key) const;
    // Developer viewer: shows that image in a window titled
    // "<scanner>: <indicator>\<key>" of a fifth of its size until a key is pressed,
    // then closes every OpenCV window. Throws std::invalid_argument for a dataset
    // that is not height x width x channels, before any window opens.
    void show_image(std::string_view scanner, std::string_view indicator, std::string_view key) const;
    void show_image(
        std::string_view scanner, std::string_view indicator, std::string_view key, ImageWindow& window) const;

    // Closes the file; a second call does nothing. Every lookup fails afterwards.
    // After mode "a" the copy then takes the archive's place; when it cannot (it
    // does not close, sync, open again or rename) the copy is removed, the archive
    // keeps what it held before and KVZError is thrown.
    void close();

    // The copy that mode "a" writes for the archive `fileName`; one that a killed
    // writer left behind is replaced by the next append.
    [[nodiscard]] static std::string workingCopyName(std::string_view fileName);

    // The root's member of that name (a "/"-separated name reaches nested ones).
    [[nodiscard]] Node operator[](std::string_view name) const;

    // Selects nothing: kept for callers of the archive's filter hook.
    void filter_attr(std::optional<std::string_view> attr = std::nullopt, std::string_view condition = "==") const;

    // The debug representation, "Pexandro_File".
    [[nodiscard]] std::string repr() const { return "Pexandro_File"; }

    // The chunk shape chosen for a dataset of `shape` with elements of `typeSize`
    // bytes: each axis halved in turn until a chunk is near a target size that
    // grows with the dataset (8 KiB to 1 MiB), as h5py chooses it.
    [[nodiscard]] static std::vector<std::uint64_t> guessChunk(
        const std::vector<std::uint64_t>& shape, std::size_t typeSize);

private:
    std::shared_ptr<detail::Archive> m_archive;
    std::optional<ScannerInfo> m_scanner;
};

} // namespace Pexandro::kvz
