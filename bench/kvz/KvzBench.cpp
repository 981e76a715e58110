// An append to an existing archive works on a copy of the whole file, so its cost
// grows with the archive: one append (open "a", one image, close) to archives of 10,
// 100 and 1,000 images, and what the copy alone costs at each size.
#include "Pexandro/KVZFormat/kvz_store.h"

#include <opencv2/core.hpp>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>
#include <string>

using namespace Pexandro::kvz;
namespace fs = std::filesystem;

namespace {

const ScannerInfo kScanner { "SN0042", Pexandro::pyjson::Json::parse("[[0.0], [0.0], [0.0]]") };

// An indicator crop as a production run archives it: 180 x 500, a smooth picture with
// sensor noise, so that deflate does about as well as on real crops.
cv::Mat crop(int seed)
{
    cv::Mat image(180, 500, CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<unsigned char>(x / 2), static_cast<unsigned char>(y),
                static_cast<unsigned char>((x + y + seed) % 256));
    cv::Mat noise(image.size(), image.type());
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(8));
    return image + noise;
}

Pexandro::pyjson::Json record(int seed)
{
    return { { "DATA", { { "GTIN_01", { "01", "08470001234561" } }, { "BATCH/LOT_10", { "10", "L24010721" } } } },
        { "NAME", seed % 2 ? "WASH-A" : "WASH-B" }, { "RESULT", "SAFE" }, { "img", "IndicadorQuimico_0.jpg" },
        { "date", "2024-05-31 10:00:00" } };
}

struct Archive {
    explicit Archive(int images)
        : folder(fs::temp_directory_path() / ("bench-kvz-" + std::to_string(::getpid()) + "-" + std::to_string(images)))
        , file((folder / "bak_file.kvz").string())
    {
        fs::create_directories(folder);
        KVZFile archive(file, "w", kScanner);
        for (int i = 0; i < images; ++i)
            archive.append_image(crop(i), record(i));
    }
    ~Archive() { fs::remove_all(folder); }

    fs::path folder;
    std::string file;
};

void BM_AppendOneImage(benchmark::State& state)
{
    Archive archive(static_cast<int>(state.range(0)));
    const cv::Mat image = crop(7);
    int seed = 0;
    for (auto _ : state) {
        KVZFile file(archive.file, "a", kScanner);
        file.append_image(image, record(seed++));
        file.close();
    }
    state.counters["archive_MiB"] = static_cast<double>(fs::file_size(archive.file)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_AppendOneImage)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The copy that every append starts with, and nothing else.
void BM_CopyOnly(benchmark::State& state)
{
    Archive archive(static_cast<int>(state.range(0)));
    const std::string copy = KVZFile::workingCopyName(archive.file);
    for (auto _ : state)
        fs::copy_file(archive.file, copy, fs::copy_options::overwrite_existing);
    state.counters["archive_MiB"] = static_cast<double>(fs::file_size(archive.file)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_CopyOnly)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
