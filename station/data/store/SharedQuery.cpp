/*
 * Packs the rows of SQL reads into compact in-memory records and serves them by row number: read
 * whole, read in pages on demand, or held as a snapshot of row ids. SQLite's cells become tagged
 * bytes in a RowSet, which SharedQuery fills in one go in reopen() or page by page after
 * reopenPaged(). Its const readers fill the page, count and whole-list caches as they go and tell
 * the listeners what they learn. A snapshot of a paged list keeps the ids and reads rows by id in
 * parts, while a second thread may read the next part. Both sides share one connection, so these
 * later reads go through its lock when there is one.
 */
#include "data/store/SharedQuery.h"

#include "data/base/Log.h"

#include <sqlite3.h>

#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvel {

namespace {

// The type byte of a cell.
enum Tag : quint8 {
    // No bytes follow this tag, so a NULL takes one byte.
    TagNull,
    TagZero, // the integers 0 and 1 take no bytes
    TagOne,
    TagInt8,
    TagInt16,
    TagInt32,
    TagInt64,
    // Eight bytes in the machine's own order, unlike the integers, which are stored little-endian.
    TagReal,
    TagText, // then the length (LEB128) and the UTF-8 bytes
    TagBlob, // then the length and the bytes
};

// Picks the narrowest form that holds the value. -5 fits TagInt8 and takes two bytes with its tag;
// 200 is over 127, so it goes to TagInt16 and takes three.
Tag integerTag(qint64 v)
{
    if (v == 0)
        return TagZero;
    if (v == 1)
        return TagOne;
    if (v >= std::numeric_limits<qint8>::min() && v <= std::numeric_limits<qint8>::max())
        return TagInt8;
    if (v >= std::numeric_limits<qint16>::min() && v <= std::numeric_limits<qint16>::max())
        return TagInt16;
    if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max())
        return TagInt32;
    return TagInt64;
}

// The bytes that follow a tag of fixed size. A real is counted here too, so skipCell() and
// encodedSize() need no case for it. Text and blob also end in the default, so their length must
// be handled before this is asked.
constexpr qsizetype integerBytes(Tag tag)
{
    switch (tag) {
    case TagInt8:
        return 1;
    case TagInt16:
        return 2;
    case TagInt32:
        return 4;
    case TagInt64:
    case TagReal:
        return 8;
    default:
        return 0;
    }
}

// Seven bits of the length go into each byte: 127 needs one byte, 128 needs two, 16384 needs
// three. Must agree with putLength(), because a record's room is measured before it is written.
qsizetype lengthBytes(quint64 length)
{
    qsizetype n = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++n;
    }
    return n;
}

// Writes the low seven bits first, with the high bit set on each byte that has another after it.
// 300 becomes ac 02: 300 & 7f is 2c, plus the high bit, then 300 >> 7 is 2. Returns the position
// after the length.
char* putLength(char* out, quint64 length)
{
    while (length >= 0x80) {
        *out++ = static_cast<char>((length & 0x7f) | 0x80);
        length >>= 7;
    }
    *out++ = static_cast<char>(length);
    return out;
}

// Undoes putLength(): ac 02 gives 2c + (2 << 7) = 44 + 256 = 300. It stops at the first byte
// without the high bit and knows no end of the buffer, so `in` must point at a length written by
// putLength().
const char* getLength(const char* in, quint64& length)
{
    length = 0;
    int shift = 0;
    for (;;) {
        const auto byte = static_cast<quint8>(*in++);
        length |= static_cast<quint64>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return in;
        shift += 7;
    }
}

// -2 as TagInt16 is written as fe ff. Zero and one have no bytes, so for them `out` comes back
// unchanged.
char* putInteger(char* out, Tag tag, qint64 v)
{
    const qsizetype n = integerBytes(tag);
    // Little-endian, as many bytes as the tag says; the sign comes back on reading.
    for (qsizetype i = 0; i < n; ++i)
        *out++ = static_cast<char>(static_cast<quint64>(v) >> (8 * i));
    return out;
}

// Reads into a signed variable of the stored width, so that widening it to qint64 brings the sign
// back: fe ff as TagInt16 is -2 again. memcpy is used because a cell can start at any byte offset.
// The default case reads eight bytes, so null, real, text and blob must be sorted out by the
// caller.
qint64 getInteger(const char* in, Tag tag)
{
    switch (tag) {
    case TagZero:
        return 0;
    case TagOne:
        return 1;
    case TagInt8: {
        qint8 v;
        std::memcpy(&v, in, 1);
        return v;
    }
    case TagInt16: {
        qint16 v;
        std::memcpy(&v, in, 2);
        return qFromLittleEndian(v);
    }
    case TagInt32: {
        qint32 v;
        std::memcpy(&v, in, 4);
        return qFromLittleEndian(v);
    }
    default: {
        qint64 v;
        std::memcpy(&v, in, 8);
        return qFromLittleEndian(v);
    }
    }
}

// The cell after the one at `cell`.
const char* skipCell(const char* cell)
{
    const auto tag = static_cast<Tag>(*cell++);
    if (tag == TagText || tag == TagBlob) {
        quint64 length = 0;
        cell = getLength(cell, length);
        return cell + length;
    }
    // A null, a zero or a one adds nothing here: the next tag follows at once.
    return cell + integerBytes(tag);
}

// One cell of a row being written: its tag, its number, or its bytes.
struct PendingCell {
    Tag tag = TagNull;
    // For TagReal this holds the bit pattern of the double, not its rounded value.
    qint64 number = 0;
    // Not owned: the bytes must stay where they are until Writer::writeInto() has copied them.
    const char* bytes = nullptr;
    qsizetype size = 0;
    // Must give exactly what write() puts out, since the record gets its room from the sum of
    // these sizes.
    [[nodiscard]] qsizetype encodedSize() const
    {
        if (tag == TagText || tag == TagBlob)
            return 1 + lengthBytes(static_cast<quint64>(size)) + size;
        return 1 + integerBytes(tag);
    }
    // Returns the position after the cell, where the next one starts.
    char* write(char* out) const
    {
        *out++ = static_cast<char>(tag);
        if (tag == TagText || tag == TagBlob) {
            out = putLength(out, static_cast<quint64>(size));
            // An empty blob comes from SQLite with a null pointer, which memcpy must not be given
            // even for zero bytes.
            if (size > 0)
                std::memcpy(out, bytes, static_cast<std::size_t>(size));
            return out + size;
        }
        if (tag == TagReal) {
            std::memcpy(out, &number, 8);
            return out + 8;
        }
        return putInteger(out, tag, number);
    }
};

} // namespace

// Encodes the cells of one row into the row set's buffer.
class RowSet::Writer {
public:
    // A writer serves one row: its cells and size are not reset after writeInto().
    explicit Writer(int columns) { m_cells.reserve(static_cast<std::size_t>(columns)); }
    // Adds up the sizes as the cells come, so that writeInto() can ask for the whole record's room
    // at once.
    void add(const PendingCell& cell)
    {
        m_cells.push_back(cell);
        m_size += cell.encodedSize();
    }
    // The cells as one record in `rows`.
    qint64 writeInto(RowSet& rows)
    {
        QByteArray& block = rows.roomFor(m_size);
        // The block's number in the upper 32 bits, the byte offset in the lower 32: offset 100 in
        // block 2 is (2 << 32) | 100 = 8589934692. It is taken before the resize, while the
        // block's size is still the record's start.
        const qint64 place = (static_cast<qint64>(rows.m_blocks.size() - 1) << 32) | block.size();
        const qsizetype start = block.size();
        block.resize(start + m_size);
        char* out = block.data() + start;
        for (const PendingCell& cell : m_cells)
            out = cell.write(out);
        return place;
    }

private:
    std::vector<PendingCell> m_cells;
    qsizetype m_size = 0;
};

RowSet::RowSet(QStringList columns)
    : m_columns(std::move(columns))
{
}

// Compares without regard to case and returns the first match, or -1 for a name that is not there.
int RowSet::columnIndex(QStringView name) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Gives a block with `size` free bytes. A record lies whole in one block, so its cells can be
// walked with a plain pointer; the bytes left over at the end of the block before stay unused.
QByteArray& RowSet::roomFor(qsizetype size)
{
    if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < size) {
        // Blocks grow with the list, so that a page of rows does not take a megabyte.
        qsizetype capacity
            = m_blocks.empty() ? kFirstBlockBytes : std::min(m_blocks.back().capacity() * 2, kBlockBytes);
        // A record larger than the next block size gets a block of its own length.
        capacity = std::max(capacity, size);
        m_blocks.emplace_back();
        m_blocks.back().reserve(capacity);
    }
    return m_blocks.back();
}

// Undoes the packing of a place into block and offset. The pointer must not be kept across
// squeeze() or clear(), which may move or free the bytes.
const char* RowSet::rowStart(qsizetype row) const
{
    const qint64 place = m_rowPlaces[static_cast<std::size_t>(row)];
    return m_blocks[static_cast<std::size_t>(place >> 32)].constData() + (place & 0xffffffff);
}

// A record has no table of its cells, so the way to column n leads over the n cells before it.
// Whoever reads many columns of one row does better with cellsOf() and valueAt().
const char* RowSet::cellStart(qsizetype row, int column) const
{
    Q_ASSERT(row >= 0 && row < rowCount() && column >= 0 && column < columnCount());
    const char* cell = rowStart(row);
    for (int c = 0; c < column; ++c)
        cell = skipCell(cell);
    return cell;
}

// Walks the record once and notes each cell's offset from the row's start. A NULL, then the text
// "ab", then an integer give 0, 1 and 5: the NULL takes one byte, the text a tag, a length and two
// bytes.
void RowSet::cellsOf(qsizetype row, std::vector<std::uint32_t>& cells) const
{
    Q_ASSERT(row >= 0 && row < rowCount());
    cells.resize(static_cast<std::size_t>(columnCount()));
    const char* start = rowStart(row);
    const char* cell = start;
    for (std::uint32_t& offset : cells) {
        offset = static_cast<std::uint32_t>(cell - start);
        cell = skipCell(cell);
    }
}

// `cell` must be an offset that cellsOf() gave for this same row, with the row not replaced since.
QVariant RowSet::valueAt(qsizetype row, std::uint32_t cell) const
{
    return valueOf(rowStart(row) + cell);
}

QVariant RowSet::value(qsizetype row, int column) const
{
    return valueOf(cellStart(row, column));
}

// Integers come back as qint64 whatever width they were stored in, so a caller sees no trace of
// the packing.
QVariant RowSet::valueOf(const char* cell)
{
    const auto tag = static_cast<Tag>(*cell++);
    switch (tag) {
    case TagNull:
        return {};
    case TagReal: {
        double d;
        std::memcpy(&d, cell, 8);
        return QVariant(d);
    }
    case TagText:
    case TagBlob: {
        quint64 length = 0;
        cell = getLength(cell, length);
        const auto size = static_cast<qsizetype>(length);
        // An empty text comes back as a variant that holds a QString, while a NULL comes back as
        // an invalid variant: the two stay apart.
        if (tag == TagText)
            return QVariant(size == 0 ? QString() : QString::fromUtf8(cell, size));
        return QVariant(size == 0 ? QByteArray() : QByteArray(cell, size));
    }
    default:
        return QVariant(getInteger(cell, tag));
    }
}

// An unknown column name gives an invalid variant, which looks the same as a NULL in a known one.
QVariant RowSet::value(qsizetype row, QStringView column) const
{
    const int index = columnIndex(column);
    return index < 0 ? QVariant() : value(row, index);
}

bool RowSet::isNull(qsizetype row, int column) const
{
    return static_cast<Tag>(*cellStart(row, column)) == TagNull;
}

// A linear search that returns the first match. Rows fetched without an id column carry the id 0,
// so a search for 0 in them finds the first row.
qsizetype RowSet::rowOfId(qint64 rowId) const
{
    for (std::size_t i = 0; i < m_rowIds.size(); ++i) {
        if (m_rowIds[i] == rowId)
            return static_cast<qsizetype>(i);
    }
    return -1;
}

namespace {

// A value given by the program as the cell it becomes; `keep` holds the bytes of a text.
PendingCell cellOf(const QVariant& value, QByteArray& keep)
{
    PendingCell c;
    if (value.isNull() || !value.isValid())
        return c;
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        c.tag = TagReal;
        const double d = value.toDouble();
        std::memcpy(&c.number, &d, 8);
        return c;
    }
    case QMetaType::QByteArray:
        keep = value.toByteArray();
        c.tag = TagBlob;
        break;
    case QMetaType::QString:
        keep = value.toString().toUtf8();
        c.tag = TagText;
        break;
    // Whatever Qt can turn into an integer is stored as one, so a bool true becomes TagOne. The
    // rest is stored as its text.
    default: {
        bool isNumber = false;
        const qint64 number = value.toLongLong(&isNumber);
        if (isNumber) {
            c.tag = integerTag(number);
            c.number = number;
            return c;
        }
        keep = value.toString().toUtf8();
        c.tag = TagText;
        break;
    }
    }
    // Taken when `keep` has its final bytes. The cell points into `keep`, so the caller must hold
    // it unchanged until the row is written.
    c.bytes = keep.constData();
    c.size = keep.size();
    return c;
}

} // namespace

void RowSet::appendRow(const QList<QVariant>& values, qint64 rowId)
{
    Q_ASSERT(values.size() == m_columns.size());
    // One buffer for each value; they live until the end of the function, past the writeInto()
    // that copies their bytes.
    std::vector<QByteArray> kept(static_cast<std::size_t>(values.size()));
    Writer writer(columnCount());
    for (qsizetype i = 0; i < values.size(); ++i)
        writer.add(cellOf(values.at(i), kept[static_cast<std::size_t>(i)]));
    // The places and the ids grow together: entry i of one belongs to entry i of the other.
    m_rowPlaces.push_back(writer.writeInto(*this));
    m_rowIds.push_back(rowId);
}

void RowSet::replaceRow(qsizetype row, const QList<QVariant>& values)
{
    Q_ASSERT(values.size() == m_columns.size());
    // The old record stays unused in the buffer: edits are few against the rows read.
    std::vector<QByteArray> kept(static_cast<std::size_t>(values.size()));
    Writer writer(columnCount());
    for (qsizetype i = 0; i < values.size(); ++i)
        writer.add(cellOf(values.at(i), kept[static_cast<std::size_t>(i)]));
    // Just the place changes, so the row keeps its number and its id. Offsets that cellsOf() gave
    // for the old record no longer fit.
    m_rowPlaces[static_cast<std::size_t>(row)] = writer.writeInto(*this);
}

// The column names stay, so rows of the same form can be added again.
void RowSet::clear()
{
    m_blocks.clear();
    m_rowPlaces.clear();
    m_rowIds.clear();
}

// Packs the row the statement stands on. It takes as many columns as the set has names for; hidden
// ones behind them, such as the rowid and the sort key, are left for the caller to read.
void RowSet::appendFrom(sqlite3_stmt* statement, qint64 rowId)
{
    const int count = static_cast<int>(m_columns.size());
    Writer writer(count);
    // One library call per cell: the value's own accessors take no connection lock.
    for (int column = 0; column < count; ++column) {
        sqlite3_value* value = sqlite3_column_value(statement, column);
        PendingCell c;
        switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            c.number = sqlite3_value_int64(value);
            c.tag = integerTag(c.number);
            break;
        case SQLITE_FLOAT: {
            c.tag = TagReal;
            const double d = sqlite3_value_double(value);
            std::memcpy(&c.number, &d, 8);
            break;
        }
        case SQLITE_TEXT:
            c.tag = TagText;
            // The text is asked for before its length: the call may convert the value to UTF-8,
            // and the length must be that of the converted form.
            c.bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
            c.size = sqlite3_value_bytes(value);
            break;
        case SQLITE_BLOB:
            c.tag = TagBlob;
            c.bytes = static_cast<const char*>(sqlite3_value_blob(value));
            c.size = sqlite3_value_bytes(value);
            break;
        // A NULL leaves the cell as it was made, with TagNull.
        default:
            break;
        }
        writer.add(c);
    }
    // Until here the text and blob cells point into SQLite's memory, which the next step of the
    // statement may free or reuse.
    m_rowPlaces.push_back(writer.writeInto(*this));
    m_rowIds.push_back(rowId);
}

void RowSet::appendRows(const RowSet& other)
{
    for (qsizetype r = 0; r < other.rowCount(); ++r)
        appendRowOf(other, r);
}

// Copies the encoded bytes as they are, without decoding a value, and takes the row's id along.
// Both sets must have the same number of columns, since the record itself does not say how many
// cells it has.
void RowSet::appendRowOf(const RowSet& other, qsizetype row)
{
    Q_ASSERT(other.columnCount() == columnCount());
    const char* start = other.rowStart(row);
    const char* end = start;
    for (int c = 0; c < other.columnCount(); ++c)
        end = skipCell(end);
    const qsizetype size = end - start;
    QByteArray& block = roomFor(size);
    // Worked out after roomFor(), which may have opened a new block, and before the append, while
    // the block still ends where the record will start.
    m_rowPlaces.push_back((static_cast<qint64>(m_blocks.size() - 1) << 32) | block.size());
    block.append(start, size);
    m_rowIds.push_back(other.m_rowIds[static_cast<std::size_t>(row)]);
}

// Turns round the places and the ids alone; the records stay where they are in the blocks.
void RowSet::reverseRows()
{
    std::reverse(m_rowPlaces.begin(), m_rowPlaces.end());
    std::reverse(m_rowIds.begin(), m_rowIds.end());
}

// Gives back the room reserved but not used. Of the blocks just the last is cut, since each
// earlier one was closed when the next record no longer fitted. Rows can still be added
// afterwards, as roomFor() then opens another block.
void RowSet::squeeze()
{
    if (!m_blocks.empty())
        m_blocks.back().squeeze();
    m_blocks.shrink_to_fit();
    m_rowPlaces.shrink_to_fit();
    m_rowIds.shrink_to_fit();
}

// Counts what is reserved, not what is filled. The column names are not in the sum.
qsizetype RowSet::memoryBytes() const
{
    qsizetype bytes = static_cast<qsizetype>(sizeof(RowSet));
    for (const QByteArray& block : m_blocks)
        bytes += block.capacity();
    bytes += static_cast<qsizetype>(m_blocks.capacity() * sizeof(QByteArray));
    bytes += static_cast<qsizetype>((m_rowPlaces.capacity() + m_rowIds.capacity()) * sizeof(qint64));
    return bytes;
}

namespace {

// The hidden columns must be the last ones of the statement: the names are taken from the front
// until `hiddenColumns` are left.
RowSet emptyRowsOf(const db::Statement& statement, int hiddenColumns)
{
    const int shown = statement.columnCount() - hiddenColumns;
    QStringList names;
    for (int c = 0; c < shown; ++c)
        names << statement.columnName(c);
    return RowSet(names);
}

// The first parameter goes to ?1, as SQLite numbers them, while the list counts from 0.
db::Statement prepared(db::Connection& connection, const QString& sql, const QVariantList& params)
{
    db::Statement statement = connection.prepare(sql);
    for (int i = 0; i < params.size(); ++i)
        statement.bind(i + 1, params.at(i));
    return statement;
}

// The placeholder of the parameter added last, or of one before it. With three parameters
// param(params) is ?3 and param(params, -1) is ?2, so it must be called after the values have been
// added.
QString param(const QVariantList& params, qsizetype offset = 0)
{
    return QLatin1Char('?') + QString::number(params.size() + offset);
}

} // namespace

// Reads the whole result in one go. The row id, when there is one, is the column right behind the
// shown ones; otherwise the rows get the id 0. Database errors go on to the caller.
RowSet FetchRows(db::Connection& connection, const QString& sql, const QVariantList& params, bool lastColumnIsRowId)
{
    db::Statement statement = prepared(connection, sql, params);
    RowSet rows = emptyRowsOf(statement, lastColumnIsRowId ? 1 : 0);
    const int shown = rows.columnCount();
    while (statement.step())
        rows.appendFrom(statement.handle(), lastColumnIsRowId ? statement.toInt64(shown) : 0);
    rows.squeeze();
    return rows;
}

// One page of a paged list, with the sort key of its first and last row.
struct SharedQuery::Page {
    RowSet rows;
    // The keys of the first and last row in list order, also when the page was read backwards. A
    // null key cannot serve to find the neighbouring page.
    QVariant firstKey;
    QVariant lastKey;
    // The value of Paged::clock at the last use; the page with the lowest is dropped first.
    quint64 used = 0;
};

// What a paged list knows of itself; a list read whole has none. `count` stays empty until the
// rows are counted or the end of the list is met, and `all` until rows() is asked for the whole
// list.
struct SharedQuery::Paged {
    PagedSelect select;
    // The statement parts every read shares.
    QString head; // SELECT <columns>, rowid, <key> FROM <table>
    QString key; // the sort key's SQL (the rowid when the selection has none)
    std::map<qsizetype, Page> pages;
    quint64 clock = 0;
    std::optional<qsizetype> count;
    qsizetype extent = 0; // rows known to be there: up to the end of the last page read
    std::optional<RowSet> all;

    [[nodiscard]] bool keyed() const { return !select.orderKey.isEmpty(); }
    // WHERE with the selection's conditions and `more` (either may be empty).
    [[nodiscard]] QString where(const QString& more, bool forCount = false) const
    {
        const QString& own = forCount ? select.countWhere : select.where;
        QStringList parts;
        // The brackets keep an OR in the selection's own condition together: without them, a OR b
        // with an added c would read as a OR (b AND c).
        if (!own.isEmpty())
            parts << QLatin1Char('(') + own + QLatin1Char(')');
        if (!more.isEmpty())
            parts << more;
        return parts.isEmpty() ? QString() : QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    }
    // ORDER BY in list order, or against it.
    [[nodiscard]] QString order(bool forward) const
    {
        // Reading backwards flips the direction: a descending list read backwards is sorted
        // ascending. Key and rowid go the same way, which the pair comparison in beyond() relies
        // on.
        const bool descending = select.descending != !forward;
        const QString dir = descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
        if (!keyed())
            return QStringLiteral(" ORDER BY rowid") + dir;
        return QStringLiteral(" ORDER BY ") + key + dir + QStringLiteral(", rowid") + dir;
    }
    // The rows after (forward) or before (backward) the row (key, rowid) in list order, as a
    // condition on ?n and ?n+1. Rows with no key are not among them: a read that ends early
    // is therefore read again by its place.
    [[nodiscard]] QString beyond(bool forward, const QString& keyParam, const QString& idParam) const
    {
        // Ascending forwards and descending backwards look for greater values, the other two cases
        // for smaller ones.
        const bool greater = select.descending != forward;
        const QString op = greater ? QStringLiteral(" > ") : QStringLiteral(" < ");
        // Without a key just the second placeholder is named. SQLite numbers parameters up to the
        // highest one used, so a value bound to the first does no harm.
        if (!keyed())
            return QStringLiteral("rowid") + op + idParam;
        // The pair is compared as a whole, so the rowid decides between equal keys. After the row
        // (5, 12), ascending, come (5, 13) and then whatever has a higher key; with the key alone,
        // the other rows with key 5 would be lost or read twice.
        return QStringLiteral("(") + key + QStringLiteral(", rowid)") + op + QLatin1Char('(') + keyParam
            + QStringLiteral(", ") + idParam + QLatin1Char(')');
    }
};

SharedQuery::SharedQuery(QString name)
    : m_name(std::move(name))
{
}

// Defined here because destroying the owned Paged needs its full type.
SharedQuery::~SharedQuery() = default;

// Without a lock set, the result owns nothing. The caller must keep it in a variable for as long
// as the statement runs.
std::unique_lock<ConnectionLock> SharedQuery::lockConnection() const
{
    std::unique_lock<ConnectionLock> lock;
    if (m_lock)
        lock = std::unique_lock(*m_lock);
    return lock;
}

// For a paged list the first call reads everything and keeps it, and later calls return the same
// set. After a failed read that set is empty and stays so until the list is opened again. The
// reference ends with the next reopening or closing.
const RowSet& SharedQuery::rows() const
{
    if (!m_paged)
        return m_rows;
    Paged& p = *m_paged;
    if (!p.all) {
        auto lock = lockConnection();
        try {
            db::Statement statement = prepared(*m_connection, m_sql, m_params);
            RowSet all(m_rows.columns());
            while (statement.step())
                all.appendFrom(statement.handle(), statement.toInt64(all.columnCount()));
            all.squeeze();
            m_stats.rowsRead += all.rowCount();
            ++m_stats.pageStatements;
            m_stats.fullScanSteps += sqlite3_stmt_status(statement.handle(), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
            m_stats.sorts += sqlite3_stmt_status(statement.handle(), SQLITE_STMTSTATUS_SORT, 0);
            p.all = std::move(all);
        } catch (const db::DatabaseError& e) {
            Log(0, QStringLiteral("* Error: reading the rows of ") + m_name + QStringLiteral(": ") + e.message());
            p.all = RowSet(m_rows.columns());
        }
        // The listeners hear of the number of rows when they could not know it before or when it
        // differs from the one they had.
        const bool changed = !p.count || *p.count != p.all->rowCount();
        p.count = p.all->rowCount();
        // The pages read before stand for the same rows; the whole list serves from now on.
        p.pages.clear();
        if (changed)
            notify(Change::RowsCounted, *p.count);
    }
    return *p.all;
}

// In a paged list this may run a count(*) over the selection. knownRowCount() answers from what
// has been read so far.
qsizetype SharedQuery::rowCount() const
{
    if (!m_paged)
        return m_rows.rowCount();
    countRows();
    return m_paged->count.value_or(m_paged->extent);
}

bool SharedQuery::rowCountKnown() const
{
    return !m_paged || m_paged->count.has_value();
}

qsizetype SharedQuery::knownRowCount() const
{
    if (!m_paged)
        return m_rows.rowCount();
    return m_paged->count.value_or(m_paged->extent);
}

// Counts at most once for each opening of the list. Listeners are called while the connection's
// lock is still held.
void SharedQuery::countRows() const
{
    if (!m_paged || m_paged->count)
        return;
    Paged& p = *m_paged;
    auto lock = lockConnection();
    try {
        db::Statement statement = prepared(
            *m_connection, QStringLiteral("SELECT count(*) FROM ") + p.select.table + p.where({}, true), m_params);
        const qsizetype count = statement.step() ? statement.toInt64(0) : 0;
        ++m_stats.counts;
        p.count = count;
    } catch (const db::DatabaseError& e) {
        Log(0, QStringLiteral("* Error: counting the rows of ") + m_name + QStringLiteral(": ") + e.message());
        // After a failed count, the rows known to be there become the count, so the failing
        // statement is not run at each question.
        p.count = p.extent;
    }
    notify(Change::RowsCounted, *p.count);
}

// Reads one page into the cache. It goes on from the key of a neighbouring page if one is held,
// which spares SQLite stepping over the rows before; otherwise it counts the place from the nearer
// known end. The caller holds the connection's lock, and database errors pass through to it.
void SharedQuery::readPage(qsizetype page, bool byNeighbour) const
{
    Paged& p = *m_paged;
    const qsizetype start = page * kPageRows;
    // Nothing is stored for a page past the known end, which pageOf() then reports as no page.
    if (p.count && start >= *p.count)
        return;
    QVariantList params = m_params;
    QString sql;
    bool forward = true;
    bool byPlace = false; // read by the place from the start or the end, not by a neighbour's key
    qsizetype wanted = kPageRows;
    const auto before = byNeighbour ? p.pages.find(page - 1) : p.pages.end();
    const auto after = byNeighbour ? p.pages.find(page + 1) : p.pages.end();
    // Just a full page before will do: the row after its last one is then exactly where this page
    // starts.
    if (before != p.pages.end() && before->second.rows.rowCount() == kPageRows && !before->second.lastKey.isNull()) {
        params << before->second.lastKey << before->second.rows.rowId(kPageRows - 1);
        sql = p.head + p.where(p.beyond(true, param(params, -1), param(params))) + p.order(true);
    } else if (after != p.pages.end() && !after->second.rows.isEmpty() && !after->second.firstKey.isNull()) {
        params << after->second.firstKey << after->second.rows.rowId(0);
        sql = p.head + p.where(p.beyond(false, param(params, -1), param(params))) + p.order(false);
        // Read against the list's order: the rows nearest to the neighbour come first and are
        // turned round below.
        forward = false;
    } else if (p.count && start > *p.count / 2) {
        // Nearer the end: counted from there, against the order.
        const qsizetype end = std::min(*p.count, start + kPageRows);
        // With pages of 100 rows, say, and a count of 950, page 9 runs from 900 to 950: 50 rows
        // wanted, none skipped from the end. Page 8 ends at 900, so 100 rows are wanted after
        // skipping 50.
        wanted = end - start;
        params << static_cast<qint64>(wanted) << static_cast<qint64>(*p.count - end);
        sql = p.head + p.where({}) + p.order(false) + QStringLiteral(" LIMIT ") + param(params, -1)
            + QStringLiteral(" OFFSET ") + param(params);
        forward = false;
        byPlace = true;
    } else {
        params << static_cast<qint64>(start);
        sql = p.head + p.where({}) + p.order(true) + QStringLiteral(" LIMIT ") + QString::number(kPageRows)
            + QStringLiteral(" OFFSET ") + param(params);
        byPlace = true;
    }
    // The reads by place have set their own LIMIT together with their OFFSET.
    if (!byPlace)
        sql += QStringLiteral(" LIMIT ") + QString::number(wanted);

    Page read;
    read.rows = RowSet(m_rows.columns());
    {
        db::Statement statement = prepared(*m_connection, sql, params);
        const int shown = read.rows.columnCount();
        QVariant firstKey;
        QVariant lastKey;
        while (statement.step()) {
            read.rows.appendFrom(statement.handle(), statement.toInt64(shown));
            // Behind the shown columns stand the rowid and then the sort key, in the order `head`
            // names them.
            const QVariant key = statement.value(shown + 1);
            if (read.rows.rowCount() == 1)
                firstKey = key;
            lastKey = key;
        }
        m_stats.rowsRead += read.rows.rowCount();
        ++m_stats.pageStatements;
        m_stats.fullScanSteps += sqlite3_stmt_status(statement.handle(), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
        m_stats.sorts += sqlite3_stmt_status(statement.handle(), SQLITE_STMTSTATUS_SORT, 0);
        // In a read against the order, the row met first is the page's last one.
        read.firstKey = forward ? firstKey : lastKey;
        read.lastKey = forward ? lastKey : firstKey;
    }
    if (!forward)
        read.rows.reverseRows();
    // This leads to one more read at most, since a read without neighbours always goes by place.
    if (read.rows.rowCount() < wanted && !byPlace) {
        // The neighbour's key does not reach rows without a key (or the list changed):
        // the page is read again by its place.
        readPage(page, false);
        return;
    }
    if (byPlace && forward && read.rows.rowCount() < kPageRows && !p.count) {
        // The list ends in this page.
        p.count = start + read.rows.rowCount();
        notify(Change::RowsCounted, *p.count);
    }
    p.extent = std::max(p.extent, start + read.rows.rowCount());
    // The page just read gets the highest mark, so the loop below drops the others before it.
    read.used = ++p.clock;
    p.pages.insert_or_assign(page, std::move(read));
    while (p.pages.size() > kKeptPages) {
        auto oldest = p.pages.begin();
        for (auto it = p.pages.begin(); it != p.pages.end(); ++it) {
            if (it->second.used < oldest->second.used)
                oldest = it;
        }
        p.pages.erase(oldest);
    }
}

// The page that holds `row`, read now if it is not in the cache. Null for a negative row, one past
// the known end, or a failed read, which is logged and not thrown. The pointer is good until the
// next page is read, as that may push this one out.
const SharedQuery::Page* SharedQuery::pageOf(qsizetype row) const
{
    if (!m_paged || row < 0)
        return nullptr;
    Paged& p = *m_paged;
    const qsizetype page = row / kPageRows;
    auto it = p.pages.find(page);
    if (it == p.pages.end()) {
        auto lock = lockConnection();
        try {
            readPage(page);
        } catch (const db::DatabaseError& e) {
            Log(0, QStringLiteral("* Error: reading the rows of ") + m_name + QStringLiteral(": ") + e.message());
            return nullptr;
        }
        it = p.pages.find(page);
        if (it == p.pages.end())
            return nullptr;
    }
    it->second.used = ++p.clock;
    return &it->second;
}

// Answers from whichever form holds the row: the whole list, all rows once rows() has read them,
// or a page that may have to be read first. A row or column out of range and a failed read give an
// invalid variant.
QVariant SharedQuery::value(qsizetype row, int column) const
{
    if (column < 0 || column >= m_rows.columnCount() || row < 0)
        return {};
    if (!m_paged)
        return row < m_rows.rowCount() ? m_rows.value(row, column) : QVariant();
    if (m_paged->all)
        return row < m_paged->all->rowCount() ? m_paged->all->value(row, column) : QVariant();
    const Page* page = pageOf(row);
    const qsizetype inPage = row % kPageRows;
    if (!page || inPage >= page->rows.rowCount())
        return {};
    return page->rows.value(inPage, column);
}

QVariant SharedQuery::value(qsizetype row, QStringView column) const
{
    return value(row, columnIndex(column));
}

// 0 means that there is no such row; rowOfId() treats 0 the same way.
qint64 SharedQuery::rowId(qsizetype row) const
{
    if (row < 0)
        return 0;
    if (!m_paged)
        return row < m_rows.rowCount() ? m_rows.rowId(row) : 0;
    if (m_paged->all)
        return row < m_paged->all->rowCount() ? m_paged->all->rowId(row) : 0;
    const Page* page = pageOf(row);
    const qsizetype inPage = row % kPageRows;
    if (!page || inPage >= page->rows.rowCount())
        return 0;
    return page->rows.rowId(inPage);
}

// Looks among the rows in memory first. For a row on no held page it asks the database how many
// rows of the list come before it, which spares reading the pages between.
qsizetype SharedQuery::rowOfId(qint64 rowId) const
{
    if (rowId == 0)
        return -1;
    if (!m_paged)
        return m_rows.rowOfId(rowId);
    const Paged& p = *m_paged;
    if (p.all)
        return p.all->rowOfId(rowId);
    for (const auto& [page, read] : p.pages) {
        const qsizetype at = read.rows.rowOfId(rowId);
        if (at >= 0)
            return page * kPageRows + at;
    }
    // Its place is the number of the list's rows before it.
    auto lock = lockConnection();
    try {
        QVariantList params = m_params;
        params << rowId;
        db::Statement find = prepared(*m_connection,
            QStringLiteral("SELECT ") + p.key + QStringLiteral(" FROM ") + p.select.table
                + p.where(QStringLiteral("rowid = ") + param(params)),
            params);
        // The row is gone, or the list's conditions leave it out.
        if (!find.step())
            return -1;
        const QVariant key = find.value(0);
        const auto count = [&](const QString& condition, const QVariantList& values) {
            db::Statement statement = prepared(*m_connection,
                QStringLiteral("SELECT count(*) FROM ") + p.select.table + p.where(condition, true), values);
            ++m_stats.counts;
            return statement.step() ? statement.toInt64(0) : 0;
        };
        QVariantList values = m_params;
        if (!p.keyed() || !key.isNull()) {
            values << key << rowId;
            // Take an ascending list of a row without a key, then key 3, then key 5 with the ids 7
            // and 9. For id 9 this counts two rows, 3 and (5, 7); the one without a key is added
            // below, which gives place 3, counted from 0.
            qsizetype place = count(p.beyond(false, param(values, -1), param(values)), values);
            // Rows without a key come first in an ascending order, which the key does not reach.
            if (p.keyed() && !p.select.descending)
                place += count(p.key + QStringLiteral(" IS NULL"), m_params);
            return place;
        }
        // Rows without a key are ordered among themselves by rowid alone. SQLite sorts NULL below
        // other values, so in a descending list they come last and the rows with a key are all
        // before them.
        values << rowId;
        const QString nullBefore = p.key + QStringLiteral(" IS NULL AND rowid ")
            + (p.select.descending ? QStringLiteral("> ") : QStringLiteral("< ")) + param(values);
        qsizetype place = count(nullBefore, values);
        if (p.select.descending)
            place += count(p.key + QStringLiteral(" IS NOT NULL"), m_params);
        return place;
    } catch (const db::DatabaseError& e) {
        Log(0, QStringLiteral("* Error: finding a row of ") + m_name + QStringLiteral(": ") + e.message());
        return -1;
    }
}

// Reads the list whole and drops what it held. When the read fails, the list is left closed and
// empty, the listeners are told all the same, and the error goes on to the caller. The statement
// is kept for refresh().
void SharedQuery::reopen(
    db::Connection& connection, const QString& sql, const QVariantList& params, bool lastColumnIsRowId)
{
    m_open = false;
    m_paged.reset();
    m_rows = RowSet();
    m_stats = {};
    m_connection = &connection;
    m_sql = sql;
    m_params = params;
    m_lastColumnIsRowId = lastColumnIsRowId;
    try {
        m_rows = FetchRows(connection, sql, params, lastColumnIsRowId);
        m_stats.rowsRead = m_rows.rowCount();
        m_open = true;
    } catch (...) {
        m_rows = RowSet();
        notify(Change::Reopened, -1);
        throw;
    }
    notify(Change::Reopened, -1);
}

// Opens the list for reading in pages and reads the first one. On failure the list is left closed
// and empty, the listeners are told, and the error goes on to the caller.
void SharedQuery::reopenPaged(db::Connection& connection, PagedSelect select)
{
    m_open = false;
    m_paged.reset();
    m_rows = RowSet();
    m_stats = {};
    m_connection = &connection;
    m_lastColumnIsRowId = true;
    auto paged = std::make_unique<Paged>();
    // A list without a sort key is ordered by rowid, which then also serves as the key of its
    // pages.
    paged->key = select.orderKey.isEmpty() ? QStringLiteral("rowid") : select.orderKey;
    paged->head = QStringLiteral("SELECT ") + select.columns + QStringLiteral(", rowid, ") + paged->key
        + QStringLiteral(" FROM ") + select.table;
    // Moved after `key` and `head` have been built from it.
    paged->select = std::move(select);
    m_params = paged->select.params;
    // The statement for the whole list, which rows() runs. It has the rowid behind the shown
    // columns but not the key.
    m_sql = QStringLiteral("SELECT ") + paged->select.columns + QStringLiteral(", rowid FROM ") + paged->select.table
        + paged->where({}) + paged->order(true);
    try {
        // The columns come from the statement, which a wrong selection fails before any row.
        {
            db::Statement statement = prepared(connection, paged->head + QStringLiteral(" LIMIT 0"), {});
            // Hides the rowid and the key. In a paged list m_rows holds the column names and no
            // rows.
            m_rows = emptyRowsOf(statement, 2);
        }
        m_paged = std::move(paged);
        auto lock = lockConnection();
        // m_paged must be in place before this, as readPage() works on it. Reading the first page
        // here lets a faulty condition or order fail the opening itself, while pageOf() would just
        // log it.
        readPage(0);
        m_open = true;
    } catch (...) {
        m_paged.reset();
        m_rows = RowSet();
        notify(Change::Reopened, -1);
        throw;
    }
    notify(Change::Reopened, -1);
}

void SharedQuery::refresh(db::Connection& connection)
{
    if (m_paged) {
        // Copied first, because reopening frees the Paged that holds it.
        PagedSelect select = m_paged->select;
        reopenPaged(connection, std::move(select));
    } else if (!m_sql.isEmpty()) {
        // Copies, so that reopen() is not handed references to the members it assigns.
        const QString sql = m_sql;
        const QVariantList params = m_params;
        reopen(connection, sql, params, m_lastColumnIsRowId);
    }
}

void SharedQuery::close()
{
    m_open = false;
    m_paged.reset();
    m_rows = RowSet();
    notify(Change::Reopened, -1);
}

// Changes the rows in memory, not the database. In a paged list both the whole list and the held
// page are changed, whichever has the row; a page read later takes its values from the database.
// The row keeps its place even if its sort key is now another.
void SharedQuery::replaceRow(qsizetype row, const QList<QVariant>& values)
{
    if (!m_paged) {
        m_rows.replaceRow(row, values);
    } else {
        Paged& p = *m_paged;
        if (p.all && row < p.all->rowCount())
            p.all->replaceRow(row, values);
        const auto page = p.pages.find(row / kPageRows);
        if (page != p.pages.end() && row % kPageRows < page->second.rows.rowCount())
            page->second.rows.replaceRow(row % kPageRows, values);
    }
    notify(Change::RowChanged, row);
}

// The numbers count up and are not given out again, so an old one cannot remove a later listener.
int SharedQuery::subscribe(Listener listener)
{
    const int id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void SharedQuery::unsubscribe(int id)
{
    m_listeners.erase(id);
}

// Calls the listeners one after the other on the caller's thread, with the connection's lock held
// when the news comes from a count or a page read on demand. A listener must not unsubscribe
// during the call, since the loop is walking the map it would change.
void SharedQuery::notify(Change change, qsizetype row) const
{
    for (const auto& [id, listener] : m_listeners)
        listener(*this, change, row);
}

// ---- snapshots --------------------------------------------------------------------------------

RowSnapshot SharedQuery::snapshot(bool idsNow) const
{
    RowSnapshot shot;
    shot.m_name = m_name;
    if (!m_paged) {
        // The blocks are implicitly shared byte arrays, so the copy takes the places and the ids
        // but not the cells' bytes.
        shot.m_part = m_rows;
        return shot;
    }
    const Paged& p = *m_paged;
    shot.m_plain = false;
    shot.m_connection = m_connection;
    shot.m_lock = m_lock;
    shot.m_head = QStringLiteral("SELECT ") + p.select.columns + QStringLiteral(", rowid FROM ") + p.select.table;
    shot.m_idsSql = QStringLiteral("SELECT rowid FROM ") + p.select.table + p.where({}) + p.order(true);
    shot.m_params = m_params;
    // Just the column names for now; the first value asked for brings in rows.
    shot.m_part = RowSet(m_rows.columns());
    // The ids now, by the list's selection and order: a list held back (while a cell is
    // edited) may not show the rows stored since.
    if (idsNow) {
        shot.readIds();
        return shot;
    }
    // Read later, they are those up to the last id now (found at once): rows stored since
    // are none of it either.
    QVariant lastId;
    try {
        std::unique_lock<ConnectionLock> lock;
        if (m_lock)
            lock = std::unique_lock(*m_lock);
        // The highest id of the whole table, whatever the selection: it serves as an upper bound,
        // and the list's own conditions still apply when the ids are read.
        db::Statement last = prepared(*m_connection, QStringLiteral("SELECT max(rowid) FROM ") + p.select.table, {});
        if (last.step())
            lastId = last.value(0);
    } catch (const db::DatabaseError& e) {
        Log(0, QStringLiteral("* Error: reading the rows of ") + m_name + QStringLiteral(": ") + e.message());
        // An empty list of ids keeps readIds() from running later; value() then throws the failure
        // kept here.
        shot.m_ids.emplace();
        shot.m_failure = e;
    }
    // An empty table has no highest id, and the bound is then 0. The value is added before param()
    // below, which names the last parameter.
    shot.m_params << (lastId.isNull() ? QVariant(qint64(0)) : lastId);
    shot.m_idsSql = QStringLiteral("SELECT rowid FROM ") + p.select.table
        + p.where(QStringLiteral("rowid <= ") + param(shot.m_params)) + p.order(true);
    return shot;
}

// Fills the ids in list order, at once or when they are first needed. The list is set before the
// read, so a failure leaves it empty and is not tried again; the error is kept for value() to
// throw.
void RowSnapshot::readIds() const
{
    m_ids.emplace();
    std::unique_lock<ConnectionLock> lock;
    if (m_lock)
        lock = std::unique_lock(*m_lock);
    try {
        db::Statement ids = prepared(*m_connection, m_idsSql, m_params);
        while (ids.step())
            m_ids->push_back(ids.toInt64(0));
    } catch (const db::DatabaseError& e) {
        Log(0, QStringLiteral("* Error: reading the rows of ") + m_name + QStringLiteral(": ") + e.message());
        m_ids->clear();
        m_failure = e;
    }
}

// May read the ids first. A failed read shows here as 0 rows, without an exception.
qsizetype RowSnapshot::rowCount() const
{
    if (m_plain)
        return m_part.rowCount();
    if (!m_ids)
        readIds();
    return static_cast<qsizetype>(m_ids->size());
}

qsizetype RowSnapshot::rowOfId(qint64 rowId) const
{
    if (m_plain)
        return -1;
    if (!m_ids)
        readIds();
    const auto found = std::find(m_ids->begin(), m_ids->end(), rowId);
    return found == m_ids->end() ? -1 : static_cast<qsizetype>(found - m_ids->begin());
}

// Reads the rows of `ids` and returns them in that order. It takes what it needs as arguments and
// touches no snapshot, because it also runs on the thread that reads ahead. It returns nothing
// only when `abandoned` was set while it waited for the lock.
std::optional<RowSet> RowSnapshot::readRows(const QString& name, db::Connection& connection, ConnectionLock* lock,
    const QString& head, const QStringList& columns, const std::vector<qint64>& ids, const std::atomic<bool>* abandoned)
{
    const auto count = static_cast<qsizetype>(ids.size());
    RowSet read(columns);
    {
        std::unique_lock<ConnectionLock> held;
        if (lock && abandoned) {
            // Tried again and again rather than waited for: the thread that holds the lock may
            // itself be waiting in cancel() or take() for this read to end, and a plain lock would
            // leave both waiting for each other.
            held = std::unique_lock(*lock, std::defer_lock);
            while (!held.try_lock()) {
                if (abandoned->load())
                    return std::nullopt;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        } else if (lock) {
            held = std::unique_lock(*lock);
        }
        try {
            QStringList marks;
            QVariantList bound;
            for (qsizetype i = 0; i < count; ++i) {
                marks << QLatin1Char('?') + QString::number(i + 1);
                bound << ids[static_cast<std::size_t>(i)];
            }
            db::Statement statement = prepared(connection,
                head + QStringLiteral(" WHERE rowid IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'), bound);
            const int shown = read.columnCount();
            while (statement.step())
                read.appendFrom(statement.handle(), statement.toInt64(shown));
        } catch (const db::DatabaseError& e) {
            Log(0, QStringLiteral("* Error: reading the rows of ") + name + QStringLiteral(": ") + e.message());
            throw;
        }
    }
    // SQLite returns the rows of an IN list in an order of its own, so they are looked up by id.
    std::map<qint64, qsizetype> byId;
    for (qsizetype r = 0; r < read.rowCount(); ++r)
        byId.emplace(read.rowId(r), r);
    // In the list's order; a row gone since reads as nulls.
    RowSet part(columns);
    const QList<QVariant> gone(part.columnCount());
    for (const qint64 id : ids) {
        const auto found = byId.find(id);
        if (found == byId.end()) {
            // The missing row keeps its number and id, so the rows after it do not move up against
            // the snapshot's ids.
            part.appendRow(gone, id);
            continue;
        }
        part.appendRowOf(read, found->second);
    }
    return part;
}

// ---- reading ahead -----------------------------------------------------------------------------

struct RowSnapshot::Ahead::State {
    qsizetype first = -1;
    // The reading thread holds this member's address. It stays the same when the owning pointer is
    // moved, because the State itself does not move.
    std::atomic<bool> abandoned { false };
    // Declared last and so destroyed first: a future from std::async waits for its task, which may
    // still look at `abandoned`.
    std::future<std::optional<RowSet>> rows;
};

RowSnapshot::Ahead::Ahead() = default;

// A copy starts with nothing read ahead; the running read stays with the original.
RowSnapshot::Ahead::Ahead(const Ahead& /*other*/) { }

RowSnapshot::Ahead::Ahead(Ahead&& other) noexcept = default;

// Waits for a running read, which uses the connection and this object's State.
RowSnapshot::Ahead::~Ahead()
{
    cancel();
}

RowSnapshot::Ahead& RowSnapshot::Ahead::operator=(const Ahead& other)
{
    if (this != &other)
        cancel();
    return *this;
}

RowSnapshot::Ahead& RowSnapshot::Ahead::operator=(Ahead&& other) noexcept
{
    if (this != &other) {
        // The old read is told to give up first. Merely overwriting m_state would wait for it to
        // get the lock and finish.
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

// Starts reading the part that begins at row `first`, after ending a read still running. The task
// gets copies of the name, head, columns and ids, so it shares just the connection, its lock and
// the flag with the caller.
void RowSnapshot::Ahead::start(qsizetype first, std::vector<qint64> ids, const RowSnapshot& from)
{
    cancel();
    auto state = std::make_unique<State>();
    state->first = first;
    try {
        state->rows = std::async(std::launch::async,
            [name = from.m_name, connection = from.m_connection, lock = from.m_lock, head = from.m_head,
                columns = from.m_part.columns(), ids = std::move(ids), abandoned = &state->abandoned] {
                return readRows(name, *connection, lock, head, columns, ids, abandoned);
            });
    } catch (const std::system_error&) {
        return; // no thread to read on: read when wanted
    }
    m_state = std::move(state);
}

// Hands over the part if it is the one wanted, and ends the read ahead in either case. Nothing
// comes back for another part, a failed read or one that gave up; the caller then reads for
// itself.
std::optional<RowSet> RowSnapshot::Ahead::take(qsizetype first)
{
    if (!m_state)
        return std::nullopt;
    const std::unique_ptr<State> state = std::move(m_state);
    // A read still waiting for the lock gives up on this, which matters when the caller holds that
    // lock. One that already has the lock runs to its end, and its rows are still used if they are
    // the wanted ones.
    if (state->first != first || state->rows.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        state->abandoned = true;
    try {
        std::optional<RowSet> rows = state->rows.get();
        return state->first == first ? std::move(rows) : std::nullopt;
    } catch (const db::DatabaseError&) {
        return std::nullopt; // logged; read again, and failing, where it was wanted
    }
}

// Sets the flag and waits until the task has ended, so that it no longer uses the State freed
// below.
void RowSnapshot::Ahead::cancel()
{
    if (!m_state)
        return;
    m_state->abandoned = true;
    try {
        (void)m_state->rows.get();
    } catch (...) {
        // Nobody wants the part: whatever went wrong reading it goes with it.
    }
    m_state.reset();
}

// Makes the part starting at `first` the current one, from the read ahead if that has it. The ids
// must have been read, and `first` must lie within them.
void RowSnapshot::readPart(qsizetype first) const
{
    const std::vector<qint64>& all = *m_ids;
    // The last part is shorter: with parts of 100 and 250 ids, the one from 200 has 50.
    const qsizetype count = std::min<qsizetype>(kPartRows, static_cast<qsizetype>(all.size()) - first);
    const auto idsAt
        = [&](qsizetype at, qsizetype n) { return std::vector<qint64>(all.begin() + at, all.begin() + at + n); };
    std::optional<RowSet> part = m_ahead.take(first);
    if (!part) {
        try {
            part = readRows(m_name, *m_connection, m_lock, m_head, m_part.columns(), idsAt(first, count), nullptr);
        } catch (const db::DatabaseError& e) {
            // Kept, so that later calls of value() throw the same error instead of trying again.
            m_failure = e;
            throw;
        }
    }
    m_part = std::move(*part);
    m_partFirst = first;
    // The cell offsets belonged to a row of the part just replaced.
    m_cellsRow = -1;
    // The next part, read while this one is: for rows read under the connection's lock,
    // which the reading ahead takes only when it is free.
    const qsizetype next = first + count;
    if (m_lock && next < static_cast<qsizetype>(all.size()))
        m_ahead.start(
            next, idsAt(next, std::min<qsizetype>(kPartRows, static_cast<qsizetype>(all.size()) - next)), *this);
}

QVariant RowSnapshot::value(qsizetype row, int column) const
{
    // Comes before the range check: a failed read of the ids leaves no rows, and the error would
    // pass for a row out of range.
    if (m_failure)
        throw *m_failure;
    if (row < 0 || row >= rowCount() || column < 0 || column >= m_part.columnCount())
        return {};
    if (m_plain)
        return m_part.value(row, column);
    // Parts start at multiples of kPartRows: with 100, row 250 brings in the part from 200.
    // Reading rows in order thus meets the part that was read ahead.
    if (m_partFirst < 0 || row < m_partFirst || row >= m_partFirst + m_part.rowCount())
        readPart(row - row % kPartRows);
    const qsizetype inPart = row - m_partFirst;
    if (inPart >= m_part.rowCount())
        return {};
    // The offsets of one row are kept, so reading its columns one after the other walks the record
    // once.
    if (m_cellsRow != row) {
        m_part.cellsOf(inPart, m_cells);
        m_cellsRow = row;
    }
    return m_part.valueAt(inPart, m_cells[static_cast<std::size_t>(column)]);
}

} // namespace quorvel
