#include "Pexandro/KVZFormat/kvz_store.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>

#include <sys/wait.h>
#include <unistd.h>

using namespace Pexandro::kvz;
using Pexandro::pyjson::Json;
namespace fs = std::filesystem;

namespace {

const Json kPoly = Json::parse("[[0.001, -0.2, 5.0], [0.0], [1, 0], [0.1, 0.30000000000000004]]");
const Json kOtherPoly = Json::parse("[[0], [0.5], [-300.0]]");

// A B, G, R image whose every byte depends on its position and on `seed`.
cv::Mat pattern(int rows, int cols, int seed, int channels = 3)
{
    cv::Mat image(rows, cols, CV_8UC(channels));
    for (int i = 0; i < rows * cols * channels; ++i)
        image.data[i] = static_cast<unsigned char>((i * 7 + seed * 31 + i / 13) % 256);
    return image;
}

Json record(const std::string& name, const std::string& result)
{
    return { { "DATA", { { "GTIN_01", { "01", "08437011234567" } }, { "BATCH/LOT_10", { "10", "L\u00d1-310521" } } } },
        { "NAME", name }, { "RESULT", result }, { "img", "IndicadorQuimico_0.jpg" },
        { "date", "2024-05-31 10:00:00" } };
}

std::vector<int> bytesOf(const cv::Mat& image)
{
    return { image.data, image.data + image.total() * image.elemSize() };
}

// Everything h5py sees in the archive.
const char* const kReadArchive = R"(
import h5py, json, sys
out = {"objects": {}, "attrs": {}, "images": {}, "meta": {}, "poly": {}}
with h5py.File(sys.argv[1], "r") as f:
    out["root"] = list(f.keys())
    def visit(name, obj):
        out["objects"][name] = "group" if isinstance(obj, h5py.Group) else "dataset"
        out["attrs"][name] = sorted(obj.attrs.keys())
        if isinstance(obj, h5py.Dataset):
            out["images"][name] = {"shape": list(obj.shape), "maxshape": list(obj.maxshape),
                "dtype": str(obj.dtype), "chunks": list(obj.chunks) if obj.chunks else None,
                "compression": obj.compression, "level": obj.compression_opts,
                "shuffle": obj.shuffle, "fletcher32": obj.fletcher32,
                "data": obj[()].reshape(-1).tolist(),
                "guess": list(h5py._hl.filters.guess_chunk(obj.shape, None, 1))}
        if "metadata" in obj.attrs:
            raw = obj.attrs["metadata"]
            out["meta"][name] = {"text": raw.decode("ascii"), "kind": type(raw).__name__}
        if "poly" in obj.attrs:
            raw = obj.attrs["poly"]
            out["poly"][name] = {"value": json.loads(raw.tobytes()), "dtype": raw.dtype.kind}
    f.visititems(visit)
print(json.dumps(out))
)";

Json readWithH5py(const fs::path& file)
{
    const auto result = testsupport::runPython(kReadArchive, { file.string() });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.exitCode == 0 ? Pexandro::pyjson::loads(result.out) : Json();
}

// Runs a Python script that builds an archive at sys.argv[1].
void makeWithH5py(const fs::path& file, const std::string& body)
{
    const auto result = testsupport::runPython("import h5py, json, sys\nimport numpy as np\n"
                                               "f = h5py.File(sys.argv[1], 'w')\n"
            + body + "\nf.close()\n",
        { file.string() });
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

std::string h5dump(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = { "h5dump", "-H", "-p" };
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = testsupport::run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

std::string thrownMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

class Kvz : public ::testing::Test {
protected:
    fs::path archive() const { return m_dir / "bak_file.kvz"; }

    // Mode "w" for scanner S with two images of model M.
    void writeTwoImages()
    {
        KVZFile file(archive().string(), "w", ScannerInfo { "S", kPoly });
        file.append_image(pattern(7, 5, 1), record("M", "SAFE"));
        file.append_image(pattern(40, 30, 2), record("M", "UNSAFE"));
        file.close();
    }

    testsupport::TempDir m_dir;
};

} // namespace

TEST_F(Kvz, WriteModeLayoutAsH5pyReadsIt)
{
    writeTwoImages();
    const Json seen = readWithH5py(archive());
    EXPECT_EQ(seen["root"], Json::array({ "S" }));
    EXPECT_EQ(seen["objects"],
        Json::parse(R"({"S": "group", "S/data": "group", "S/data/M": "group", "S/data/M/00000": "group",
            "S/data/M/00000/img": "dataset", "S/data/M/00001": "group", "S/data/M/00001/img": "dataset"})"));
    // The calibration sits on the scanner group, each record on its image group.
    EXPECT_EQ(seen["attrs"]["S"], Json::array({ "poly" }));
    EXPECT_EQ(seen["attrs"]["S/data"], Json::array());
    EXPECT_EQ(seen["attrs"]["S/data/M/00000"], Json::array({ "metadata" }));
    EXPECT_EQ(seen["attrs"]["S/data/M/00000/img"], Json::array());
    EXPECT_EQ(seen["poly"]["S"]["value"], kPoly);
    EXPECT_EQ(seen["poly"]["S"]["dtype"], "V");

    const std::pair<const char*, cv::Mat> images[]
        = { { "S/data/M/00000/img", pattern(7, 5, 1) }, { "S/data/M/00001/img", pattern(40, 30, 2) } };
    for (const auto& [path, image] : images) {
        SCOPED_TRACE(path);
        const Json& img = seen["images"][path];
        const Json shape = { image.rows, image.cols, 3 };
        EXPECT_EQ(img["shape"], shape);
        EXPECT_EQ(img["maxshape"], shape);
        EXPECT_EQ(img["dtype"], "uint8");
        EXPECT_EQ(img["compression"], "gzip");
        EXPECT_EQ(img["level"], 1);
        EXPECT_EQ(img["shuffle"], false);
        EXPECT_EQ(img["fletcher32"], false);
        EXPECT_EQ(img["chunks"], img["guess"]);
        EXPECT_EQ(img["data"].get<std::vector<int>>(), bytesOf(image));
    }
}

TEST_F(Kvz, RecordsAreAsciiJsonAsPythonWritesThem)
{
    Json rec = record("M", "SAFE");
    rec["note"] = "Se\u00f1al \u2713 \U0001D11E";
    rec["numbers"] = { 1, -2.5, 1e-7, 0.1, 1e22, true, nullptr };
    rec["LEXICON"] = { { "dims", { { "default", { { "shape", { 10, 20.5 } } } } } } };
    {
        KVZFile file(archive().string(), "w", ScannerInfo { "S", kPoly });
        file.append_image(pattern(3, 4, 0), rec);
    }
    const Json seen = readWithH5py(archive());
    const std::string stored = seen["meta"]["S/data/M/00000"]["text"];
    EXPECT_EQ(seen["meta"]["S/data/M/00000"]["kind"], "bytes_");
    const auto python
        = testsupport::runPython("import json, sys\nsys.stdout.write(json.dumps(json.loads(sys.stdin.read())))", {},
            Pexandro::pyjson::dumps(rec));
    ASSERT_EQ(python.exitCode, 0) << python.err;
    EXPECT_EQ(stored, python.out);
    EXPECT_NE(stored.find("Se\\u00f1al \\u2713 \\ud834\\udd1e"), std::string::npos) << stored;

    // Read back: the letters themselves, the GS1 pairs as two-element lists.
    KVZFile reader(archive().string());
    const Json back = reader.get_attrs("S", "M", "00000");
    EXPECT_EQ(back, rec);
    EXPECT_EQ(back["note"], "Se\u00f1al \u2713 \U0001D11E");
    EXPECT_EQ(back["DATA"]["BATCH/LOT_10"], Json::array({ "10", "L\u00d1-310521" }));
    EXPECT_EQ(back.begin().key(), "DATA"); // the record's own key order
}

TEST_F(Kvz, H5dumpShowsTypesChunkingAndTheOneFilter)
{
    {
        KVZFile file(archive().string(), "w", ScannerInfo { "S", kPoly });
        file.append_image(pattern(603, 999, 3), record("M", "SAFE"));
    }
    const std::string img = h5dump({ "-d", "/S/data/M/00000/img", archive().string() });
    EXPECT_NE(img.find("DATATYPE  H5T_STD_U8LE"), std::string::npos) << img;
    EXPECT_NE(img.find("DATASPACE  SIMPLE { ( 603, 999, 3 ) / ( 603, 999, 3 ) }"), std::string::npos) << img;
    const auto chunk = KVZFile::guessChunk({ 603, 999, 3 }, 1);
    EXPECT_LT(chunk[0] * chunk[1] * chunk[2], 603u * 999u * 3u); // a real split, not one chunk
    const std::string chunked = "CHUNKED ( " + std::to_string(chunk[0]) + ", " + std::to_string(chunk[1]) + ", "
        + std::to_string(chunk[2]) + " )";
    EXPECT_NE(img.find(chunked), std::string::npos) << img;
    const std::regex filters(R"(FILTERS \{\s*COMPRESSION DEFLATE \{ LEVEL 1 \}\s*\})");
    EXPECT_TRUE(std::regex_search(img, filters)) << img;
    EXPECT_NE(img.find("H5D_FILL_VALUE_DEFAULT"), std::string::npos) << img;

    const std::string poly = h5dump({ "-a", "/S/poly", archive().string() });
    EXPECT_NE(poly.find("H5T_OPAQUE"), std::string::npos) << poly;
    EXPECT_NE(poly.find("DATASPACE  SCALAR"), std::string::npos) << poly;

    const std::string meta = h5dump({ "-a", "/S/data/M/00000/metadata", archive().string() });
    EXPECT_NE(meta.find("H5T_STRING"), std::string::npos) << meta;
    EXPECT_NE(meta.find("CSET H5T_CSET_ASCII"), std::string::npos) << meta;
    EXPECT_NE(meta.find("DATASPACE  SCALAR"), std::string::npos) << meta;
}

TEST_F(Kvz, AppendModeNumbersOnAndReplacesTheCalibration)
{
    writeTwoImages();
    {
        KVZFile file(archive().string(), "a", ScannerInfo { "S", kOtherPoly });
        file.append_image(pattern(5, 5, 3), record("M", "SAFE"));
        file.append_image(pattern(6, 4, 4), record("N", "SAFE"));
    }
    {
        KVZFile file(archive().string(), "a", ScannerInfo { "T", kPoly });
        file.append_image(pattern(2, 2, 5), record("M", "SAFE"));
    }
    const Json seen = readWithH5py(archive());
    EXPECT_EQ(seen["root"], Json::array({ "S", "T" }));
    for (const char* path :
        { "S/data/M/00000", "S/data/M/00001", "S/data/M/00002", "S/data/N/00000", "T/data/M/00000" })
        EXPECT_EQ(seen["objects"][path], "group") << path;
    EXPECT_FALSE(seen["objects"].contains("S/data/M/00003"));
    EXPECT_EQ(seen["images"]["S/data/M/00002/img"]["data"].get<std::vector<int>>(), bytesOf(pattern(5, 5, 3)));
    EXPECT_EQ(seen["poly"]["S"]["value"], kOtherPoly);
    EXPECT_EQ(seen["poly"]["T"]["value"], kPoly);

    {
        KVZFile reader(archive().string(), "r");
        EXPECT_EQ(reader.get_poly("S"), kOtherPoly);
        EXPECT_EQ(reader.get_attrs("S", "M", "00001")["RESULT"], "UNSAFE");
        EXPECT_EQ(reader.keys(), (std::vector<std::string> { "S", "T" }));
    }

    // "a" creates a missing file; "w" discards what a file held.
    const fs::path fresh = m_dir / "fresh.kvz";
    KVZFile(fresh.string(), "a", ScannerInfo { "S", kPoly }).append_image(pattern(1, 1, 0), record("M", "SAFE"));
    EXPECT_EQ(readWithH5py(fresh)["objects"].size(), 5u);
    {
        KVZFile file(archive().string(), "w", ScannerInfo { "U", kPoly });
    }
    EXPECT_EQ(readWithH5py(archive())["objects"], Json::parse(R"({"U": "group", "U/data": "group"})"));
}

TEST_F(Kvz, NextNumberIsOneMoreThanTheHighestStored)
{
    struct Case {
        std::vector<std::string> stored;
        std::string next;
    };
    const std::vector<Case> cases = {
        { { "00000", "00001", "00004" }, "00005" }, // gaps are not filled
        { { "00009" }, "00010" },
        { { "99999" }, "100000" },
        { { "100000", "99999" }, "100001" }, // past five digits the name order is not the number order
        { {}, "00000" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        std::string body = "g = f.create_group('S')\ng.attrs['poly'] = np.void(b'[[0], [0], [0]]')\n"
                           "m = g.create_group('data/M')\n";
        for (const std::string& name : c.stored)
            body += "m.create_group('" + name + "').create_dataset('img', data=np.zeros((2, 2, 3), 'u1'))\n";
        makeWithH5py(archive(), body);
        KVZFile file(archive().string(), "a", ScannerInfo { "S", kPoly });
        file.append_image(pattern(2, 2, 0), record("M", "SAFE"));
        const Node added = file["S/data/M/" + c.next];
        EXPECT_EQ(added.kind(), Node::Kind::Group);
        EXPECT_EQ(added.attrs(), std::vector<std::string> { "metadata" });
        EXPECT_EQ(file.dataGroup()->operator[]("M").keys().size(), c.stored.size() + 1);
    }

    makeWithH5py(archive(), "f.create_group('S/data/M/00001')\nf.create_group('S/data/M/notes')\n");
    KVZFile file(archive().string(), "a", ScannerInfo { "S", kPoly });
    EXPECT_THROW(file.append_image(pattern(2, 2, 0), record("M", "SAFE")), KVZError);
}

TEST_F(Kvz, OpeningFailsWithTheArchivesOwnMessages)
{
    fs::create_directories(m_dir / "folder.kvz");
    struct Case {
        const char* what;
        std::function<void()> open;
        std::string message;
    };
    const std::string missing = (m_dir / "missing.kvz").string();
    const std::vector<Case> cases = {
        { "no file name", [] { KVZFile file; }, "-- imgDict -- No se pasa nombre de archivo." },
        { "no file name, with a scanner",
            [] {
                KVZFile(std::nullopt, "w", ScannerInfo { "S", kPoly });
            },
            "-- imgDict -- No se pasa nombre de archivo." },
        { "r on a missing file", [&] { KVZFile file(missing, "r"); }, "-- imgDict -- El archivo no existe." },
        { "r on a folder", [&] { KVZFile file((m_dir / "folder.kvz").string()); },
            "-- imgDict -- El archivo no existe." },
        { "w without scanner", [&] { KVZFile file(missing, "w"); }, "Invalid initialization" },
        { "a without scanner", [&] { KVZFile file(missing, "a"); }, "Invalid initialization" },
        { "R without scanner", [&] { KVZFile file(missing, "R"); }, "Invalid initialization" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thrownMessage(c.open), c.message);
    }
    EXPECT_THROW(KVZFile(missing, "w"), std::invalid_argument);
    // A scanner map with a mode other than "w" and "a" touches no file.
    for (const char* mode : { "r", "W", "r+" }) {
        SCOPED_TRACE(mode);
        EXPECT_THROW(KVZFile(missing, mode, ScannerInfo { "S", kPoly }), std::invalid_argument);
        EXPECT_FALSE(fs::exists(missing));
    }
    // HDF5's own failures come through as archive errors.
    testsupport::writeFile(m_dir / "not-hdf5.kvz", "plain text");
    EXPECT_THROW(KVZFile((m_dir / "not-hdf5.kvz").string()), KVZError);
    EXPECT_THROW(KVZFile((m_dir / "not-hdf5.kvz").string(), "a", ScannerInfo { "S", kPoly }), KVZError);
    EXPECT_THROW(KVZFile((m_dir / "no-folder" / "x.kvz").string(), "w", ScannerInfo { "S", kPoly }), KVZError);
    // A scanner group without its data group.
    makeWithH5py(archive(), "f.create_group('S')");
    EXPECT_THROW(KVZFile(archive().string(), "a", ScannerInfo { "S", kPoly }), KVZNotFound);
}

TEST_F(Kvz, ReadModeReadsButDoesNotAppend)
{
    writeTwoImages();
    const std::string before = testsupport::readFile(archive());
    {
        KVZFile reader(archive().string());
        EXPECT_FALSE(reader.scanner());
        EXPECT_FALSE(reader.scannerGroup());
        EXPECT_FALSE(reader.dataGroup());
        EXPECT_THROW(reader.append_image(pattern(2, 2, 0), record("M", "SAFE")), KVZError);
        EXPECT_EQ(reader.repr(), "Pexandro_File");
        reader.filter_attr("NAME");

        // Lookup by name reaches groups and datasets.
        EXPECT_EQ(reader["S"].keys(), std::vector<std::string> { "data" });
        EXPECT_EQ(reader["S"]["data/M"].keys(), (std::vector<std::string> { "00000", "00001" }));
        const Node img = reader["S/data/M/00001/img"];
        EXPECT_EQ(img.kind(), Node::Kind::Dataset);
        EXPECT_EQ(img.path(), "/S/data/M/00001/img");
        EXPECT_EQ(img.shape(), (std::vector<std::uint64_t> { 40, 30, 3 }));
        for (const char* name : { "T", "S/data/N", "S/data/M/00002", "S/data/M/00001/img/x" }) {
            SCOPED_TRACE(name);
            EXPECT_THROW((void)reader[name], KVZNotFound);
        }
        EXPECT_THROW((void)reader.get_poly("T"), KVZNotFound);
        EXPECT_THROW((void)reader.get_attrs("S", "M", "00007"), KVZNotFound);
        EXPECT_THROW((void)reader.get_poly("S/data"), KVZNotFound);

        reader.close();
        reader.close();
        EXPECT_THROW((void)reader.keys(), KVZError);
        EXPECT_THROW((void)reader["S"], KVZError);
        EXPECT_THROW((void)img.shape(), KVZError);
    }
    EXPECT_EQ(testsupport::readFile(archive()), before);
}

TEST_F(Kvz, ReadsArchivesWrittenByH5py)
{
    makeWithH5py(archive(), R"(
g = f.create_group('B')
g.attrs['poly'] = np.void(json.dumps([[0.5], [0], [0]]).encode())
m = g.create_group('data/M/00000')
m.create_dataset('img', data=np.arange(24, dtype='u1').reshape(2, 4, 3))
m.attrs['metadata'] = json.dumps({'NAME': 'M', 'note': 'Se\u00f1al'})
f.create_group('A/data')
)");
    KVZFile reader(archive().string());
    EXPECT_EQ(reader.keys(), (std::vector<std::string> { "A", "B" }));
    EXPECT_EQ(reader.get_poly("B"), Json::parse("[[0.5], [0], [0]]"));
    EXPECT_EQ(reader.get_attrs("B", "M", "00000"), Json::parse(R"({"NAME": "M", "note": "Se\u00f1al"})"));
}

namespace {

class RecordingWindow final : public ImageWindow {
public:
    void show(const std::string& title, int width, int height, const cv::Mat& image) override
    {
        ++shown;
        m_title = title;
        m_width = width;
        m_height = height;
        m_image = image.clone();
    }

    int shown = 0;
    std::string m_title;
    int m_width = 0;
    int m_height = 0;
    cv::Mat m_image;
};

} // namespace

TEST_F(Kvz, ShowImageOpensAWindowOfAFifthOfTheImage)
{
    {
        KVZFile file(archive().string(), "w", ScannerInfo { "S", kPoly });
        file.append_image(pattern(603, 999, 6), record("M", "SAFE"));
        file.append_image(pattern(4, 6, 7, 1), record("GREY", "SAFE"));
    }
    KVZFile reader(archive().string());
    RecordingWindow window;
    reader.show_image("S", "M", "00000", window);
    EXPECT_EQ(window.shown, 1);
    EXPECT_EQ(window.m_title, "S: M\\00000");
    EXPECT_EQ(window.m_width, 199);
    EXPECT_EQ(window.m_height, 120);
    EXPECT_EQ(bytesOf(window.m_image), bytesOf(pattern(603, 999, 6)));

    // A one-channel image is stored as height x width, which the viewer refuses.
    EXPECT_EQ(reader["S/data/GREY/00000/img"].shape(), (std::vector<std::uint64_t> { 4, 6 }));
    EXPECT_THROW(reader.show_image("S", "GREY", "00000", window), std::invalid_argument);
    EXPECT_EQ(window.shown, 1);
}

TEST_F(Kvz, ShapesAndRecordsBeyondAnyPictureAreRefusedBeforeReading)
{
    // Datasets that only declare their shape: HDF5 keeps no pixels for them, so the file
    // is small whatever the shape says.
    makeWithH5py(archive(), R"(
g = f.create_group('S')
g.attrs['poly'] = np.void(json.dumps([[0], [0], [0]]).encode())
for key, shape in [('00000', (16385, 16384, 3)), ('00001', (16384, 16384, 4)), ('00002', (2**31 - 1, 2**31 - 1, 1)),
                   ('00003', (3, 4, 3))]:
    m = g.create_group('data/M/' + key)
    m.create_dataset('img', shape=shape, dtype='u1', chunks=(1, 4, shape[2]))
    m.attrs['metadata'] = json.dumps({'NAME': 'M'})
)");
    KVZFile reader(archive().string());
    RecordingWindow window;
    for (const char* key : { "00000", "00001", "00002" })
        EXPECT_THROW(reader.show_image("S", "M", key, window), std::invalid_argument) << key;
    EXPECT_EQ(window.shown, 0);
    reader.show_image("S", "M", "00003", window);
    EXPECT_EQ(window.shown, 1);
    reader.close();

    // A record of 16 MiB is read (and is no JSON); one byte more is refused unread.
    const auto made = testsupport::runPython(R"(
import h5py, json, sys
import numpy as np
with h5py.File(sys.argv[1], 'w', libver='latest') as f:
    g = f.create_group('S')
    g.attrs['poly'] = np.void(json.dumps([[0], [0], [0]]).encode())
    for key, size in [('00000', 16 * 1024 * 1024), ('00001', 16 * 1024 * 1024 + 1)]:
        m = g.create_group('data/M/' + key)
        m.create_dataset('img', data=np.zeros((2, 2, 3), dtype='u1'))
        m.attrs['metadata'] = np.void(b' ' * size)
)",
        { archive().string() });
    ASSERT_EQ(made.exitCode, 0) << made.err;
    KVZFile records(archive().string());
    EXPECT_THROW((void)records.get_attrs("S", "M", "00000"), Pexandro::pyjson::JsonError);
    EXPECT_THROW((void)records.get_attrs("S", "M", "00001"), KVZError);
}

TEST_F(Kvz, AppendChecksItsInputBeforeWriting)
{
    KVZFile file(archive().string(), "w", ScannerInfo { "S", kPoly });
    Json noName = record("M", "SAFE");
    noName.erase("NAME");
    EXPECT_THROW(file.append_image(pattern(2, 2, 0), noName), KVZNotFound);
    EXPECT_THROW(file.append_image(pattern(2, 2, 0), Json::array({ "M" })), KVZNotFound);
    EXPECT_THROW(file.append_image(pattern(2, 2, 0), Json { { "NAME", 7 } }), KVZError);
    EXPECT_THROW(
        file.append_image(cv::Mat(2, 2, CV_32FC3, cv::Scalar(1, 2, 3)), record("M", "SAFE")), std::invalid_argument);
    EXPECT_THROW(file.append_image(cv::Mat(), record("M", "SAFE")), std::invalid_argument);
    Json binary = record("M", "SAFE");
    binary["raw"] = Json::binary({ 1, 2, 3 });
    EXPECT_THROW(file.append_image(pattern(2, 2, 0), binary), Pexandro::pyjson::JsonError);
    EXPECT_EQ(file["S/data"].keys(), std::vector<std::string> {});

    // A view into a larger image is stored as its own pixels.
    const cv::Mat big = pattern(10, 10, 9);
    const cv::Mat view = big(cv::Rect(2, 3, 4, 5));
    file.append_image(view, record("M", "SAFE"));
    file.close();
    EXPECT_EQ(
        readWithH5py(archive())["images"]["S/data/M/00000/img"]["data"].get<std::vector<int>>(), bytesOf(view.clone()));
}

// What a killed writer leaves: the child appends `count` images to the open archive
// and is killed before it closes it.
void appendAndGetKilled(const fs::path& file, int count)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KVZFile archive(file.string(), "a", ScannerInfo { "S", kOtherPoly });
        for (int i = 0; i < count; ++i)
            archive.append_image(pattern(64, 48, 100 + i), record(i % 2 ? "M" : "N", "SAFE"));
        std::raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(Kvz, AnAppendKilledBeforeItClosesLeavesEveryEarlierImage)
{
    // Enough images that HDF5 writes metadata while it appends, before any close.
    {
        KVZFile file(archive().string(), "w", ScannerInfo { "S", kPoly });
        for (int i = 0; i < 40; ++i)
            file.append_image(pattern(64, 48, i), record("M", i % 3 ? "SAFE" : "UNSAFE"));
    }
    const std::string before = testsupport::readFile(archive());
    for (const int count : { 1, 300 }) {
        SCOPED_TRACE(count);
        appendAndGetKilled(archive(), count);
        EXPECT_EQ(testsupport::readFile(archive()), before);
        const Json seen = readWithH5py(archive());
        EXPECT_EQ(seen["poly"]["S"]["value"], kPoly);
        EXPECT_FALSE(seen["objects"].contains("S/data/N"));
        EXPECT_FALSE(seen["objects"].contains("S/data/M/00040"));
        for (int i = 0; i < 40; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "S/data/M/%05d/img", i);
            ASSERT_TRUE(seen["images"].contains(name)) << name;
            EXPECT_EQ(seen["images"][name]["data"].get<std::vector<int>>(), bytesOf(pattern(64, 48, i))) << name;
        }
    }

    // The next append replaces the copy the killed writer left and numbers on.
    EXPECT_TRUE(fs::exists(KVZFile::workingCopyName(archive().string())));
    {
        KVZFile file(archive().string(), "a", ScannerInfo { "S", kOtherPoly });
        file.append_image(pattern(64, 48, 77), record("M", "SAFE"));
        // Until it is closed, readers still see the archive as it was.
        EXPECT_EQ(testsupport::readFile(archive()), before);
    }
    EXPECT_FALSE(fs::exists(KVZFile::workingCopyName(archive().string())));
    const Json seen = readWithH5py(archive());
    EXPECT_EQ(seen["images"]["S/data/M/00040/img"]["data"].get<std::vector<int>>(), bytesOf(pattern(64, 48, 77)));
    EXPECT_TRUE(seen["images"].contains("S/data/M/00039/img"));
    EXPECT_EQ(seen["poly"]["S"]["value"], kOtherPoly);
}

TEST_F(Kvz, AnAppendThatFailsToOpenLeavesTheArchiveAndNoCopy)
{
    makeWithH5py(archive(), "f.create_group('S')");
    const std::string before = testsupport::readFile(archive());
    EXPECT_THROW(KVZFile(archive().string(), "a", ScannerInfo { "S", kPoly }), KVZNotFound);
    EXPECT_EQ(testsupport::readFile(archive()), before);
    EXPECT_FALSE(fs::exists(KVZFile::workingCopyName(archive().string())));

    testsupport::writeFile(m_dir / "not-hdf5.kvz", "plain text");
    EXPECT_THROW(KVZFile((m_dir / "not-hdf5.kvz").string(), "a", ScannerInfo { "S", kPoly }), KVZError);
    EXPECT_EQ(testsupport::readFile(m_dir / "not-hdf5.kvz"), "plain text");
    EXPECT_FALSE(fs::exists(KVZFile::workingCopyName((m_dir / "not-hdf5.kvz").string())));
}

TEST(KvzChunks, AgreeWithH5pysChoice)
{
    const std::vector<std::vector<std::uint64_t>> shapes = { { 7, 5, 3 }, { 40, 30, 3 }, { 603, 999, 3 },
        { 3508, 2480, 3 }, { 1, 1, 3 }, { 100000, 1, 3 }, { 1, 1 }, { 0, 10, 3 }, { 4096, 4096, 3 } };
    Json input = Json::array();
    for (const auto& shape : shapes)
        input.push_back(shape);
    const auto result = testsupport::runPython(R"(
import json, sys
from h5py._hl.filters import guess_chunk
print(json.dumps([list(guess_chunk(tuple(s), None, 1)) for s in json.load(sys.stdin)]))
)",
        {}, Pexandro::pyjson::dumps(input));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Json expected = Pexandro::pyjson::loads(result.out);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Json(KVZFile::guessChunk(shapes[i], 1)), expected[i]);
    }
}
