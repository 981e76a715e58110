/*
 * Checks DMDetector against a Python script, run as a child process, that writes weights files and
 * inputs and computes the expected outputs. The fixture's helpers share one temporary directory:
 * weights() writes a file for a detector to load, inputs() writes inputs.bin and returns it as
 * tensors, and reference() has the script run those inputs through a given weights file.
 * reference() reads the inputs.bin that inputs() left behind, so inputs() must be called first.
 * The last test needs no script and loads the default weights.
 */
#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include "SymbolFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

using namespace Pexandro::symbol_net;
using namespace symbolfixtures;

namespace {

constexpr int kInputs = 12;

class Network : public ::testing::Test {
protected:
    // The path comes from kind and dtype alone, so a second call with the same pair writes the
    // same file again, such as random_float32.kvz. A test that does so relies on the script
    // producing the same weights on each run.
    std::string weights(const std::string& kind, const std::string& dtype = "float64")
    {
        const std::string file = (m_dir / (kind + "_" + dtype + ".kvz")).string();
        run({ "weights", file, kind, dtype });
        return file;
    }

    // Throws where a test would use ASSERT, which gtest allows only in functions returning void;
    // gtest reports the exception as a failure of the running test.
    std::string run(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv { testsupport::systemPython(), sourceDir() + "/detector_oracle.py" };
        argv.insert(argv.end(), args.begin(), args.end());
        const testsupport::CommandResult r = testsupport::run(argv);
        if (r.exitCode != 0)
            throw std::runtime_error("oracle failed: " + r.err);
        return r.out;
    }

    std::vector<Tensor> inputs()
    {
        const std::string file = (m_dir / "inputs.bin").string();
        run({ "inputs", file, std::to_string(kInputs), "11" });
        const std::string bytes = testsupport::readFile(file);
        const std::size_t n = 105 * 105;
        EXPECT_EQ(bytes.size(), kInputs * n * sizeof(double));
        std::vector<Tensor> out;
        for (int i = 0; i < kInputs; ++i) {
            std::vector<double> values(n);
            // Each input is 11025 doubles or 88200 bytes, so input 2 starts at byte 176400.
            // Copying avoids reading doubles in place from a char buffer that need not be aligned
            // for them.
            std::memcpy(
                values.data(), bytes.data() + static_cast<std::size_t>(i) * n * sizeof(double), n * sizeof(double));
            out.emplace_back(std::vector<std::size_t> { 105, 105, 1 }, std::move(values));
        }
        return out;
    }

    std::vector<double> reference(const std::string& weightsFile)
    {
        return nlohmann::json::parse(
            run({ "forward", weightsFile, (m_dir / "inputs.bin").string(), std::to_string(kInputs) }))
            .get<std::vector<double>>();
    }

    testsupport::TempDir m_dir;
};

} // namespace

TEST_F(Network, PredictionsEqualANumpyForwardPass)
{
    const std::string file = weights("random");
    const std::vector<Tensor> xs = inputs();
    const std::vector<double> expected = reference(file);
    const DMDetector detector(file);
    // The loop indexes expected by position in xs, so a differing length has to end the test here.
    ASSERT_EQ(expected.size(), xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        EXPECT_NEAR(detector._prediction(xs[i]), expected[i], 1e-12) << i;
        EXPECT_EQ(detector._predict(xs[i]), expected[i] >= 0.5) << i;
    }
}

TEST_F(Network, StoredTypeExtraMembersAndOrderDoNotChangeTheWeights)
{
    const std::vector<Tensor> xs = inputs();
    const DMDetector f64(weights("random", "float64"));
    const DMDetector f32(weights("random", "float32"));
    const DMDetector extra(weights("extra", "float64"));
    const DMDetector extra32(weights("extra", "float32"));
    // The extras are loaded as well, and never used.
    EXPECT_EQ(extra.net_weights().count("DROPOUT"), 1u);
    EXPECT_EQ(extra.net_weights().at("CONV1").count("NOTES"), 1u);
    EXPECT_EQ(extra.net_weights().at("CONV1").at("NOTES").values(), (std::vector<double> { 0, 1, 2 }));
    // With 8 x 8 x f2 values left after pooling, 1024 rows mean that f2 is 16.
    EXPECT_EQ(f64.net_weights().at("DENSE1").at("KERNEL").shape(), (std::vector<std::size_t> { 1024, 32 }));

    const std::vector<double> expected32 = reference(weights("random", "float32"));
    for (std::size_t i = 0; i < xs.size(); ++i) {
        // Exact equality holds only if the extra kind carries the same weights as the random one
        // and the unused members stay out of the arithmetic.
        EXPECT_EQ(f64._prediction(xs[i]), extra._prediction(xs[i])) << i;
        EXPECT_EQ(f32._prediction(xs[i]), extra32._prediction(xs[i])) << i;
        // float32 storage rounds the values, read back exactly as numpy widens them.
        EXPECT_NEAR(f32._prediction(xs[i]), expected32[i], 1e-12) << i;
        EXPECT_NEAR(f32._prediction(xs[i]), f64._prediction(xs[i]), 1e-5) << i;
    }
}

TEST_F(Network, AcceptAllAndRejectAllFiles)
{
    const Tensor zeros({ 105, 105, 1 });
    const DMDetector accept(weights("accept"));
    const DMDetector reject(weights("reject"));
    // All weights zero: the sigmoid of 0 is exactly 0.5, which counts as a code.
    EXPECT_EQ(accept._prediction(zeros), 0.5);
    EXPECT_TRUE(accept._predict(zeros));
    EXPECT_FALSE(reject._predict(zeros));
    for (const Tensor& x : inputs()) {
        EXPECT_TRUE(accept._predict(x));
        EXPECT_FALSE(reject._predict(x));
    }
}

TEST_F(Network, BadFilesFailAtConstructionBadShapesAtPrediction)
{
    const Tensor zeros({ 105, 105, 1 });
    EXPECT_THROW(DMDetector((m_dir / "absent.kvz").string()), WeightsFileError);
    testsupport::writeFile(m_dir / "text.kvz", "not an HDF5 file");
    EXPECT_THROW(DMDetector((m_dir / "text.kvz").string()), WeightsFileError);
    const testsupport::CommandResult noGroup = testsupport::run({ testsupport::systemPython(), "-c",
        "import h5py,sys\nwith h5py.File(sys.argv[1],'w') as f: f.create_group('LAYERS')",
        (m_dir / "nogroup.kvz").string() });
    // Had the script failed, the file could be absent and the next expectation would pass for the
    // wrong reason.
    ASSERT_EQ(noGroup.exitCode, 0) << noGroup.err;
    EXPECT_THROW(DMDetector((m_dir / "nogroup.kvz").string()), WeightsFileError);

    // A missing array loads, and fails when the network needs it.
    const DMDetector missing(weights("missing"));
    EXPECT_THROW((void)missing._predict(zeros), MissingWeightError);
    // A dense kernel of 65 x f2 rows does not chain with the 8 x 8 x f2 pooling.
    const DMDetector wide(weights("wide"));
    EXPECT_THROW((void)wide._predict(zeros), Pexandro::tensorvane::ShapeError);
    const DMDetector fine(weights("random"));
    EXPECT_THROW((void)fine._predict(Tensor({ 105, 105, 2 })), Pexandro::tensorvane::ShapeError);
}

TEST_F(Network, ArraysLargerThanAnyNetworkAreRefusedBeforeReading)
{
    // Arrays that only declare their shape: the file stays small, the shape is read.
    struct Case {
        const char* shape;
        bool loads;
    };
    // The limit is 2^24 = 16777216 elements, itself still accepted. 4096 x 4097 is 16781312, over
    // by 4096 although neither side is large, so the product counts and not the sides.
    const Case cases[] = {
        { "(2**24,)", true }, { "(2**24 + 1,)", false }, { "(4096, 4097)", false }, { "(2**31, 2**31)", false },
        { "(2**40, 2**24)", false }, // the product wraps to 0 in 64 bits
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = (m_dir / ("big" + std::to_string(n++) + ".kvz")).string();
        const testsupport::CommandResult made = testsupport::run({ testsupport::systemPython(), "-c",
            std::string("import h5py,sys\nwith h5py.File(sys.argv[1],'w') as f:\n"
                        "    f.create_dataset('WEIGHTS/DENSE1/KERNEL', shape=")
                + c.shape + ", dtype='f8', chunks=True)",
            file });
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // One array is enough for a file to load, as missing ones matter only at prediction. The
        // cast to void also keeps DMDetector(file) an expression; as a bare statement it would
        // declare a variable named file.
        if (c.loads)
            EXPECT_NO_THROW((void)DMDetector(file)) << c.shape;
        else
            EXPECT_THROW((void)DMDetector(file), WeightsFileError) << c.shape;
    }
}

TEST(ShippedWeights, LoadFromBesideTheModuleAndFitTheNetwork)
{
    const DMDetector detector;
    for (const char* layer : { "CONV1", "CONV2", "DENSE1", "DENSE2" }) {
        ASSERT_EQ(detector.net_weights().count(layer), 1u) << layer;
        EXPECT_EQ(detector.net_weights().at(layer).count("KERNEL"), 1u) << layer;
        EXPECT_EQ(detector.net_weights().at(layer).count("BIAS"), 1u) << layer;
    }
    // One prediction shows that the shapes of the loaded arrays chain, since a mismatch throws. A
    // NaN result would fail both comparisons below.
    const double p = detector._prediction(Tensor({ 105, 105, 1 }));
    EXPECT_GE(p, 0.0);
    EXPECT_LE(p, 1.0);
}
