/*
 * Decides which fields of the protein panel still need filling and how a reader's slot is to be
 * marked. The completeness check and the list of missing names both walk the same rules for a
 * level, so they cannot disagree. The slot mark is independent of them and is read from the
 * reader's registers under the reader lock.
 */
#include "ui/protein/ProRules.h"

#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "data/records/ProRegister.h"
#include "devices/Incubator.h"
#include "devices/ReaderLock.h"

#include <functional>
#include <vector>

namespace quorvel::ui {

namespace {

// Pairs a message key with a test that returns true when the field needs no more input. The key is
// translated when the list is built, not here.
struct Rule {
    const char* name; // message of the field's name
    std::function<bool(const ProPanelTexts&)> filled;
};

bool visualChosen(const ProPanelTexts& t)
{
    // Compares with translated texts, so the panel's result must come from the same messages. A
    // negative result with index 2 fails, the same result with index 0 passes, and a result that
    // is neither positive nor negative passes whatever the index.
    const bool needsVisual = t.result == Msg("rspositive") || t.result == Msg("rsnegative");
    // Only the item "---" counts as not chosen.
    return !needsVisual || t.visualIndex != 2;
}

// The rules in the order their names are listed.
std::vector<Rule> rulesFor(int level)
{
    std::vector<Rule> rules {
        { "rsbrand", [](const ProPanelTexts& t) { return !t.brand.isEmpty(); } },
        { "rsticketnumber",
            [](const ProPanelTexts& t) { return t.ticket != QLatin1String("---") && t.ticket != QLatin1String("0"); } },
        { "rsbatch", [](const ProPanelTexts& t) { return !t.batch.isEmpty(); } },
        { "rscycle", [](const ProPanelTexts& t) { return !t.cycle.isEmpty(); } },
        { "rswasherid", [](const ProPanelTexts& t) { return !t.group.isEmpty(); } },
        { "rswasherserial", [](const ProPanelTexts& t) { return !t.washerSerial.isEmpty(); } },
        { "rswasherbrand", [](const ProPanelTexts& t) { return !t.washer.isEmpty(); } },
    };
    const Rule visual { "rsvisualresult", visualChosen };
    const Rule program { "rsprognumber", [](const ProPanelTexts& t) { return !t.program.isEmpty(); } };
    // The seven rules above hold at any level. Level 2 has nine and level 3 twelve; another level
    // keeps the seven.
    if (level == 2) {
        rules.push_back(visual);
        rules.push_back(program);
    } else if (level == 3) {
        rules.push_back(visual);
        rules.push_back(program);
        rules.push_back({ "rsbooknum", [](const ProPanelTexts& t) { return !t.book.isEmpty(); } });
        rules.push_back({ "rssheetnum", [](const ProPanelTexts& t) { return !t.sheet.isEmpty(); } });
        rules.push_back({ "rssurface", [](const ProPanelTexts& t) { return !t.surface.isEmpty(); } });
    }
    return rules;
}

} // namespace

ProCheck CheckProFields(const ProPanelTexts& texts, int level)
{
    ProCheck check;
    // One unfilled rule is enough to clear complete.
    for (const Rule& rule : rulesFor(level))
        if (!rule.filled(texts))
            check.complete = false;
    // Depends on the result alone, so the pen can be usable while fields are still missing.
    check.penUsable = texts.result != Msg("rsnopen") && texts.result != Msg("rsnotvalid");
    return check;
}

void AppendMissingField(QString& names, const QString& name)
{
    // The separator goes before a name, not after it, so "Batch" and "Cycle" give "Batch / Cycle"
    // with nothing trailing.
    if (!names.isEmpty())
        names += QStringLiteral(" / ");
    names += name;
}

QString GetMissingProDataFields(const ProPanelTexts& texts, int level)
{
    Log(2, QStringLiteral("GetMissingProDataFields"));
    QString names;
    for (const Rule& rule : rulesFor(level))
        if (!rule.filled(texts))
            AppendMissingField(names, Msg(rule.name));
    return names;
}

ProSlotMark ProSlotMarkOf(const TIncubator* reader, int slot)
{
    if (!reader)
        return ProSlotMark::Plain;
    // Held until the return, because the register behind the pointer is read after the lookup.
    auto lock = ReaderLock();
    // Slots count from 1: with 12 slots, 1 to 12 are looked up, while 0 and 13 are plain.
    if (reader->PROSlotCount <= 0 || slot < 1 || slot > reader->PROSlotCount)
        return ProSlotMark::Plain;
    const TPROregister* r = reader->GetPRO(slot);
    if (!r)
        return ProSlotMark::Plain;
    // Tested before the saved flag, so a register with status 2 shows as running whatever that
    // flag says. Otherwise an unsaved result is marked as waiting.
    if (r->GetStatus() == 2)
        return ProSlotMark::Running;
    return r->fResultSaved ? ProSlotMark::Plain : ProSlotMark::Waiting;
}

} // namespace quorvel::ui
