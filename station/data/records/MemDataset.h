#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorvel {

// A missing field, a value of the wrong kind or a file that cannot be read or written.
class DatasetError : public std::runtime_error {
public:
    explicit DatasetError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};

// ---- fixed-point decimals with four places, held as ten-thousandths ----------------------

// Decimal text with "." or "," as the separator ("2,5", "-0.0005", "12"). More than four
// decimals are rounded half away from zero. Nothing (not even blanks) may surround it.
[[nodiscard]] std::optional<qint64> ParseFixed4(QStringView text);
// The shortest text of the value with "." as separator: 25000 gives "2.5", 30000 "3".
[[nodiscard]] QString Fixed4Text(qint64 tenThousandths);

// ---- a row of named values ------------------------------------------------------------------

// Column names and values of one row, in the order they were set. Names compare without
// regard to ASCII letter case. Date-times are held as TDateTime doubles.
class TRecord {
public:
    void set(const QString& name, const QVariant& value);
    [[nodiscard]] bool has(QStringView name) const;
    // Throws DatasetError when the record has no such field.
    [[nodiscard]] const QVariant& value(QStringView name) const;
    [[nodiscard]] bool isNull(QStringView name) const;
    // Null values read as "", 0 and 0.0.
    [[nodiscard]] QString asString(QStringView name) const;
    [[nodiscard]] qint64 asInteger(QStringView name) const;
    [[nodiscard]] double asDateTime(QStringView name) const;

    [[nodiscard]] const std::vector<std::pair<QString, QVariant>>& fields() const { return m_fields; }

private:
    [[nodiscard]] const std::pair<QString, QVariant>* find(QStringView name) const;
    std::vector<std::pair<QString, QVariant>> m_fields;
};

// ---- an in-memory table -----------------------------------------------------------------------

enum class FieldKind : quint8 {
    Integer = 1, // qint64
    Text = 2, // QString
    DateTime = 3, // TDateTime double
    Fixed4 = 4, // decimal with four places; stored as ten-thousandths, read as double
    Boolean = 5,
};

struct FieldDef {
    FieldDef() = default;
    FieldDef(QString fieldName, FieldKind fieldKind, int fieldSize = 0)
        : name(std::move(fieldName))
        , kind(fieldKind)
        , size(fieldSize)
    {
    }

    QString name;
    FieldKind kind = FieldKind::Integer;
    int size = 0; // characters a grid lets the user type into a text; 0 for other kinds
    // Presentation hints for grids: a format such as "0.000", the characters a user
    // may type (empty: any).
    QString displayFormat;
    QString validChars;
};

// A small table kept in memory: field definitions, rows of values (any value may be
// null), a current row for the grid that shows it, and a file form. Not thread-safe:
// its owner serialises the uses (the data module under its lock).
class TMemDataset {
public:
    TMemDataset() = default;
    TMemDataset(const TMemDataset&) = delete;
    TMemDataset& operator=(const TMemDataset&) = delete;

    // Defines the fields and drops every row.
    void CreateDataset(std::vector<FieldDef> fields);
    [[nodiscard]] const std::vector<FieldDef>& fieldDefs() const { return m_fields; }
    [[nodiscard]] FieldDef& fieldDef(int field) { return m_fields.at(static_cast<std::size_t>(field)); }
    // -1 when there is no such field (names compare without regard to ASCII case).
    [[nodiscard]] int fieldIndex(QStringView name) const;
    // Throws DatasetError when there is no such field.
    [[nodiscard]] int field(QStringView name) const;
    [[nodiscard]] int field(const char* latin1Name) const { return field(QString::fromLatin1(latin1Name)); }

    [[nodiscard]] int rowCount() const { return static_cast<int>(m_rows.size()); }
    // Appends a row of nulls and makes it current, unless `onNewRecord` refuses it.
    // Returns the new row, or -1 when the row was cancelled.
    int Append();
    // The row whose field holds `value` (compared as stored), -1 when none.
    [[nodiscard]] int locate(int field, const QVariant& value) const;
    void sortBy(int field);

    // ---- the current row (the grid's cursor); -1 when there are no rows ----
    [[nodiscard]] int currentRow() const { return m_current; }
    void setCurrentRow(int row);

    // ---- values ----
    [[nodiscard]] bool isNull(int row, int field) const;
    // The stored value; Fixed4 fields read as double, null as an invalid QVariant.
    [[nodiscard]] QVariant value(int row, int field) const;
    [[nodiscard]] qint64 asInteger(int row, int field) const; // null: 0
    [[nodiscard]] QString asString(int row, int field) const; // null: ""
    [[nodiscard]] double asDateTime(int row, int field) const; // null: 0
    [[nodiscard]] qint64 asFixed4(int row, int field) const; // ten-thousandths; null: 0
    // Converts to the field's kind; a text for a number field must be a decimal number
    // (Fixed4 takes "," or "."). Throws DatasetError when it cannot be converted.
    void setValue(int row, int field, const QVariant& value);
    void setFixed4(int row, int field, qint64 tenThousandths);
    void setNull(int row, int field);
    // Copies one value between rows exactly as stored.
    void copyValue(int fromRow, int toRow, int field);
    // The values of one row under the field names.
    [[nodiscard]] TRecord record(int row) const;

    // ---- what the grid does ----
    // Asks `beforeEdit` whether the grid may edit `row`; true when no hook is set.
    [[nodiscard]] bool Edit(int row);
    std::function<bool(int row)> beforeEdit;
    std::function<bool()> onNewRecord;
    // Told after every change while the controls are enabled; `onReset` also after
    // EnableControls when something changed while they were disabled.
    std::function<void(int row)> onRowChanged;
    std::function<void()> onReset;
    void DisableControls();
    void EnableControls();
    [[nodiscard]] bool ControlsDisabled() const { return m_disabled > 0; }

    // ---- file form ----
    QString FileName;
    [[nodiscard]] QByteArray toBytes() const;
    // Replaces the rows with those of `bytes`. Fields are matched by name; a field the
    // bytes lack reads as null and one the dataset lacks is dropped. Throws DatasetError
    // on anything but a complete, intact file of matching field kinds, leaving the rows
    // as they were.
    void fromBytes(const QByteArray& bytes);
    // Written atomically: a crash leaves the former file.
    void SaveToFile(const QString& fileName) const;
    // Only a regular file of at most `maxBytes` bytes is read (never through a link at
    // its name); anything else throws DatasetError.
    void LoadFromFile(const QString& fileName, qint64 maxBytes);

private:
    void checkCell(int row, int field) const;
    void changed(int row);

    std::vector<FieldDef> m_fields;
    std::vector<std::vector<QVariant>> m_rows;
    int m_current = -1;
    int m_disabled = 0;
    bool m_dirty = false;
};

// Keeps a dataset's controls disabled for a scope, however it ends.
class ControlsSuspended {
public:
    explicit ControlsSuspended(TMemDataset& ds)
        : m_ds(ds)
    {
        m_ds.DisableControls();
    }
    ~ControlsSuspended() { m_ds.EnableControls(); }
    ControlsSuspended(const ControlsSuspended&) = delete;
    ControlsSuspended& operator=(const ControlsSuspended&) = delete;

private:
    TMemDataset& m_ds;
};

} // namespace quorvel
