// Any bytes as a working-buffer file: loading either refuses them with DatasetError or
// gives rows that save and load back to the same bytes. The bytes are tried as they
// are and with a correct checksum appended, so that the fuzzer reaches the fields and
// rows behind the checksum.
#include "data/records/BufferFields.h"
#include "data/records/MemDataset.h"
#include "data/records/WorkingBuffer.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void load(const QByteArray& bytes)
{
    using namespace quorvel;
    TMemDataset ds;
    ds.CreateDataset(VolatileStorageFields());
    try {
        ds.fromBytes(bytes);
    } catch (const DatasetError&) {
        return;
    }
    const QByteArray saved = ds.toBytes();
    TMemDataset again;
    again.CreateDataset(VolatileStorageFields());
    again.fromBytes(saved);
    if (again.toBytes() != saved)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    load(bytes);
    const quint16 check = qChecksum(QByteArrayView(bytes));
    load(bytes + static_cast<char>(check >> 8) + static_cast<char>(check & 0xff));
    return 0;
}
