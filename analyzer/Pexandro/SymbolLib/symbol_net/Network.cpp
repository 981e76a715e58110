/*
 * Reads the network's weights from an HDF5 file and runs the forward pass with them. _loadWeights
 * walks the WEIGHTS group, its layer groups and their datasets, and stores whatever names it finds
 * in a map of maps. _prediction looks up the names it needs in that map, so an absent layer or
 * array is reported at the first prediction, not at loading. HDF5 handles are closed by their
 * owners' destructors, and failures found while loading become WeightsFileError.
 */
#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <hdf5.h>

#include <string>
#include <utility>
#include <vector>

namespace Pexandro::symbol_net {

namespace {

using tensorvane::convolP;
using tensorvane::denseP;
using tensorvane::flatten;
using tensorvane::poolP;
using tensorvane::relu;
using tensorvane::sigmoid;

// The most values one array of the weights file may hold: the detector's largest, the
// first dense kernel, has 1024 x 32.
constexpr std::size_t kMaxWeightValues = std::size_t(1) << 24;

// Closes an HDF5 handle with its own close function.
class Handle {
public:
    // Takes ownership of the id; the close function must be the one for that kind of object. A
    // negative id, HDF5's sign of failure, is kept but not closed, so callers test valid()
    // afterwards.
    Handle(hid_t id, herr_t (*close)(hid_t))
        : m_id(id)
        , m_close(close)
    {
    }
    ~Handle()
    {
        if (m_id >= 0)
            m_close(m_id);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] hid_t get() const { return m_id; }
    [[nodiscard]] bool valid() const { return m_id >= 0; }

private:
    hid_t m_id;
    herr_t (*m_close)(hid_t);
};

// The innermost message of the HDF5 error stack, for the exception text.
std::string hdf5Message()
{
    std::string message;
    // The downward walk goes from the API function to the place where the error arose, and each
    // description overwrites the last, so the innermost remains. With an empty stack the message
    // stays empty.
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_DOWNWARD,
        [](unsigned, const H5E_error2_t* entry, void* out) -> herr_t {
            if (entry->desc)
                *static_cast<std::string*>(out) = entry->desc;
            return 0;
        },
        &message);
    return message;
}

// Keeps the library from printing its error stack while we turn it into exceptions.
class QuietErrors {
public:
    QuietErrors()
    {
        // The current handler has to be saved before it is replaced, so that the destructor can
        // restore it. Only printing is switched off: the error stack is still filled, and
        // hdf5Message reads it.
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

[[noreturn]] void fail(const std::string& file, const std::string& what)
{
    // Must be read before the throw: unwinding closes the open handles, and those HDF5 calls can
    // clear the error stack.
    const std::string detail = hdf5Message();
    throw WeightsFileError("weights file \"" + file + "\": " + what + (detail.empty() ? "" : " (" + detail + ")"));
}

std::vector<std::string> memberNames(hid_t group, const std::string& file, const std::string& path)
{
    std::vector<std::string> names;
    hsize_t index = 0;
    // Lists direct members only, in increasing order of name. Returning 0 from the callback keeps
    // the iteration going.
    const herr_t status = H5Literate(
        group, H5_INDEX_NAME, H5_ITER_INC, &index,
        [](hid_t, const char* name, const H5L_info_t*, void* out) -> herr_t {
            static_cast<std::vector<std::string>*>(out)->emplace_back(name);
            return 0;
        },
        &names);
    if (status < 0)
        fail(file, "cannot list " + path);
    return names;
}

H5I_type_t objectType(hid_t parent, const std::string& name)
{
    // An object that cannot be opened, such as a dangling link, gives H5I_BADID. That equals
    // neither type the callers compare with, so they report it like an object of the wrong kind.
    const Handle object(H5Oopen(parent, name.c_str(), H5P_DEFAULT), H5Oclose);
    return object.valid() ? H5Iget_type(object.get()) : H5I_BADID;
}

Tensor readDataset(hid_t parent, const std::string& name, const std::string& file, const std::string& path)
{
    if (objectType(parent, name) != H5I_DATASET)
        fail(file, path + " is not a dataset");
    const Handle dataset(H5Dopen2(parent, name.c_str(), H5P_DEFAULT), H5Dclose);
    if (!dataset.valid())
        fail(file, "cannot open " + path);
    const Handle space(H5Dget_space(dataset.get()), H5Sclose);
    // An invalid dataspace also ends up here as a negative rank. Rank 0 is a scalar: dims stays
    // empty and the count below stays 1.
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 0)
        fail(file, "cannot read the shape of " + path);
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    if (rank > 0)
        H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
    // The shape is the file's word and is allocated before anything is read.
    double count = 1;
    // Multiplied as doubles because an integer product could wrap: 2^32 x 2^32 would be 0 in 64
    // bits and pass the limit, while here it is about 1.8e19 and fails.
    for (const hsize_t d : dims)
        count *= static_cast<double>(d);
    if (count > static_cast<double>(kMaxWeightValues))
        fail(file, path + " holds more than " + std::to_string(kMaxWeightValues) + " values");
    std::vector<std::size_t> shape(dims.begin(), dims.end());
    Tensor values(shape);
    // HDF5 converts the stored number type to double while reading; a type without such a
    // conversion, such as a string, makes the read fail. A dataset with a zero dimension has
    // nothing to read and is returned empty.
    if (values.size() > 0
        && H5Dread(dataset.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
        fail(file, path + " cannot be read as real numbers");
    return values;
}

// Returns a reference into the map, valid as long as that entry exists. Looking up with find
// leaves the map unchanged when a name is absent.
const Tensor& weight(const NetWeights& weights, const std::string& layer, const std::string& name)
{
    const auto group = weights.find(layer);
    if (group == weights.end())
        throw MissingWeightError("the network weights have no layer " + layer);
    const auto array = group->second.find(name);
    if (array == group->second.end())
        throw MissingWeightError("the network weights have no " + layer + "/" + name);
    return array->second;
}

} // namespace

NetWeights DMDetector::_loadWeights(const std::string& weights_file)
{
    // Declared first and so destroyed last: the handles below are closed while printing is still
    // off, also when an exception leaves the function.
    const QuietErrors quiet;
    const Handle file(H5Fopen(weights_file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.valid())
        fail(weights_file, "cannot be opened as HDF5");
    // Zero means the link is absent and a negative value means the check failed; both end the
    // load.
    if (H5Lexists(file.get(), "WEIGHTS", H5P_DEFAULT) <= 0)
        fail(weights_file, "has no group WEIGHTS");
    const Handle root(H5Gopen2(file.get(), "WEIGHTS", H5P_DEFAULT), H5Gclose);
    if (!root.valid())
        fail(weights_file, "WEIGHTS is not a group");

    NetWeights weights;
    for (const std::string& layer : memberNames(root.get(), weights_file, "/WEIGHTS")) {
        const std::string layerPath = "/WEIGHTS/" + layer;
        // Any member of WEIGHTS that is not a group, such as a stray dataset, fails the whole load
        // instead of being skipped.
        if (objectType(root.get(), layer) != H5I_GROUP)
            fail(weights_file, layerPath + " is not a layer group");
        const Handle group(H5Gopen2(root.get(), layer.c_str(), H5P_DEFAULT), H5Gclose);
        if (!group.valid())
            fail(weights_file, "cannot open " + layerPath);
        // Creates the layer's entry even if its group is empty; a later lookup then reports the
        // missing array, not a missing layer.
        auto& arrays = weights[layer];
        for (const std::string& name : memberNames(group.get(), weights_file, layerPath))
            arrays[name] = readDataset(group.get(), name, weights_file, layerPath + "/" + name);
    }
    return weights;
}

// Two rounds of convolution, relu and pooling, then two dense layers. The closing sigmoid puts the
// result between 0 and 1.
double DMDetector::_prediction(const Tensor& net_in) const
{
    const NetWeights& w = m_net_weights;
    const Tensor conv1 = relu(convolP(net_in, weight(w, "CONV1", "KERNEL"), weight(w, "CONV1", "BIAS"), 1));
    const Tensor m_pool1 = poolP(conv1, 2);
    const Tensor conv2 = relu(convolP(m_pool1, weight(w, "CONV2", "KERNEL"), weight(w, "CONV2", "BIAS"), 3));
    const Tensor m_pool2 = poolP(conv2, 2);
    const Tensor flat = flatten(m_pool2);
    const Tensor dense1 = relu(denseP(flat, weight(w, "DENSE1", "KERNEL"), weight(w, "DENSE1", "BIAS")));
    const Tensor prediction = sigmoid(denseP(dense1, weight(w, "DENSE2", "KERNEL"), weight(w, "DENSE2", "BIAS")));
    // The unit count comes from the DENSE2 arrays in the file, so it is checked here: with more
    // units, returning the first would silently drop the others.
    if (prediction.size() != 1)
        throw tensorvane::ShapeError(
            "the network's output layer must have exactly one unit, it has " + std::to_string(prediction.size()));
    return prediction[0];
}

} // namespace Pexandro::symbol_net
