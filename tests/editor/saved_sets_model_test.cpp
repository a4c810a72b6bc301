// The editor's "Moje barwy" behaviour on a real instance core: storing, naming, replacing,
// deleting and applying saved sets, with the shared collection file in a temporary data folder.
#include "plugin/InstrumentCore.hpp"
#include "common/Files.hpp"
#include "support/CoreInternals.hpp"
#include "support/EditorTestSupport.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace wenola {
namespace {

// Drives a test editor over a real instrument core and checks three things after each action: the
// editor's view state, the collection file and the core's drawers and settings. The fixture sets
// up a temporary data folder, two small bank files and a core that has both of them listed. A test
// usually fills drawers, writes a starting collection, builds the editor and then stores, deletes
// or applies a set. The collection has to be written before the editor is built, because the
// editor shows the list it read earlier. The file is read back independently, so a correct list on
// screen cannot hide a wrong file.
constexpr const char* kEmptySetText =
    "Najpierw przeciągnij dźwięk do szufladki — pusty zestaw nie ma czego zapisać.";
constexpr double kSampleRateHz = 48000.0;

// A bank file whose presets have the given names, programs 0, 1, ... of SF2 bank 0.
void writeBank(const std::string& path, const std::vector<std::string>& presetNames)
{
    test::Sf2Bank bank = test::simpleSf2Bank();
    // Taken as a copy, because the clear on the next line destroys the preset it came from.
    const test::Sf2Preset model = bank.presets[0];
    bank.presets.clear();
    for (size_t i = 0; i < presetNames.size(); ++i) {
        test::Sf2Preset preset = model;
        preset.name = presetNames[i];
        // The program equals the position in the list, so {"Fortepian", "Pianino"} gives programs
        // 0 and 1. That is why the 1 passed to fillDrawer comes back as saved program 1.
        preset.program = static_cast<uint16_t>(i);
        bank.presets.push_back(preset);
    }
    test::writeFileBytes(path, test::writeSf2(bank));
}

// The drawers and Aura values stay at their defaults, so such a set has a name but points at no
// bank.
SavedSet namedSet(const std::string& name)
{
    SavedSet set;
    set.name = name;
    return set;
}

SavedDrawer savedDrawer(const std::string& fileName, int32_t program)
{
    SavedDrawer drawer;
    drawer.bankFileName = fileName;
    // Matches writeBank, which puts its presets in SF2 bank 0; the drawer's setting values stay at
    // their defaults.
    drawer.bankNumber = 0;
    drawer.programNumber = program;
    return drawer;
}

// Keeps order and duplicates, so comparing two results checks position as well as content.
std::vector<std::string> namesOf(const std::vector<SavedSet>& sets)
{
    std::vector<std::string> names;
    for (const SavedSet& set : sets)
        names.push_back(set.name);
    return names;
}

// Members initialise in the order they are declared: the temporary data folder is in place before
// the core is built, and setsPath can use dataPath. File names are appended directly to the folder
// strings, so both folders must end with a separator.
struct SavedSetsModelTest : ::testing::Test {
    std::string dataPath = test::useTemporaryDataFolder();
    std::string bankFolder = test::makeTempFolder();
    std::string setsPath = dataPath + "moje-barwy.txt";
    InstrumentCore core{kSampleRateHz};
    BankEntry* piano = nullptr;
    BankEntry* organ = nullptr;

    // The bank files must exist on disk before they are added to the core. A failed assertion here
    // keeps the test body from running, so tests can use piano and organ without checking them for
    // null.
    void SetUp() override
    {
        writeBank(bankFolder + "piano.sf2", {"Fortepian", "Pianino"});
        writeBank(bankFolder + "organ.sf2", {"Organy"});
        piano = addBankEntry(core, bankFolder + "piano.sf2");
        organ = addBankEntry(core, bankFolder + "organ.sf2");
        ASSERT_NE(piano, nullptr);
        ASSERT_NE(organ, nullptr);
    }

    // A failed ASSERT returns from this helper only, and the calling test carries on with its
    // failure recorded.
    void writeSets(const std::vector<SavedSet>& sets) { ASSERT_TRUE(writeSavedSetsFile(sets)); }
    std::vector<SavedSet> fileSets() const { return readSavedSetsFile(); }
    std::string fileText() const { return readWholeFile(setsPath); }

    // Writes a collection of sets with these names, then stores the current drawers as typed.
    std::unique_ptr<test::TestEditor> storeOver(const std::vector<std::string>& existing, const std::string& typed)
    {
        std::vector<SavedSet> sets;
        for (const std::string& name : existing)
            sets.push_back(namedSet(name));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(writeSavedSetsFile(sets));
        // Built after the file is written, so the editor starts from this collection. It is handed
        // the fixture's core by address and must not outlive it.
        auto model = std::make_unique<test::TestEditor>(&core);
        model->typedName = typed;
        model->storeCurrentSet();
        return model;
    }

    // Fills drawer 0 so that storing has something to save.
    void fillDrawer0() { ASSERT_TRUE(fillDrawer(core, 0, piano, 1)); }

    // Returns null for an empty drawer. Otherwise the pointer refers into the preset list of the
    // drawer's bank, so it is only good while that bank stays loaded and its list unchanged.
    const Preset* drawerPreset(int d)
    {
        const DrawerSlot slot = drawerSlot(core, d);
        return slot.entry == nullptr ? nullptr : &slot.entry->bank->presets[slot.presetIndex];
    }
};

TEST_F(SavedSetsModelTest, StoringCurrentDrawersAndAura)
{
    ASSERT_TRUE(fillDrawer(core, 0, piano, 1));
    ASSERT_TRUE(fillDrawer(core, 2, organ, 0));
    core.settings[drawerSetting(0, kDrawerPan)].store(-0.5f);
    core.settings[drawerSetting(3, kOctaveShift)].store(2.0f);
    core.settings[kEchoIntervalMs].store(500.0f);
    core.settings[kOutputVolume].store(0.3f);

    test::TestEditor model(&core);
    const int repaintsBefore = model.window.repaints;
    // These three start away from their expected end values, so the checks below show that storing
    // ends the typing, returns to list 0 and selects the new set.
    model.typing = true;
    model.selectedList = 2;
    // Only the outer spaces are trimmed; the double space inside the name survives into the file
    // and the status text.
    model.typedName = "  Ciepły  pad ";
    model.storeCurrentSet();

    EXPECT_EQ(model.status, "✉ Zapisano Ciepły  pad w „Moje barwy”. Dwuklik na nazwie wczytuje.");
    EXPECT_EQ(model.window.repaints - repaintsBefore, 1);
    EXPECT_FALSE(model.typing);
    EXPECT_EQ(model.selectedList, 0);
    EXPECT_EQ(model.selectedItem, 0);
    EXPECT_EQ(model.typedName, "");

    const std::vector<SavedSet> sets = fileSets();
    ASSERT_EQ(sets.size(), 1u);
    const SavedSet& set = sets[0];
    EXPECT_EQ(set.name, "Ciepły  pad");
    // auraValues counts from kAuraOn, so a core setting index has to be reduced by kAuraOn to find
    // its place in the set.
    EXPECT_EQ(set.auraValues[kEchoIntervalMs - kAuraOn], 500.0f);
    const SavedDrawer expected[kDrawerCount] = {
        savedDrawer("piano.sf2", 1), SavedDrawer{}, savedDrawer("organ.sf2", 0), SavedDrawer{}};
    for (int d = 0; d < kDrawerCount; ++d) {
        EXPECT_EQ(set.drawers[d].bankFileName, expected[d].bankFileName) << d;
        EXPECT_EQ(set.drawers[d].bankNumber, expected[d].bankNumber) << d;
        EXPECT_EQ(set.drawers[d].programNumber, expected[d].programNumber) << d;
    }
    EXPECT_EQ(set.drawers[0].values[kDrawerPan], -0.5f);
    EXPECT_EQ(set.drawers[3].values[kOctaveShift], 2.0f); // empty drawers keep their values
    // The editor's own list must match the file straight after storing, without being reopened.
    EXPECT_EQ(namesOf(model.savedSets), namesOf(sets));
}

TEST_F(SavedSetsModelTest, StoringWithAllDrawersEmptyLeavesTheFileAlone)
{
    writeSets({namedSet("a")});
    const std::string before = fileText();
    test::TestEditor model(&core);
    model.typedName = "b";
    model.typing = true;
    model.storeCurrentSet();
    EXPECT_EQ(model.status, kEmptySetText);
    EXPECT_FALSE(model.typing);
    // The typed name survives a refused store, although typing itself has ended.
    EXPECT_EQ(model.typedName, "b");
    EXPECT_EQ(fileText(), before);
}

TEST_F(SavedSetsModelTest, EmptyNamesCountOnFromTheCollectionSize)
{
    struct Case {
        std::vector<std::string> existing;
        std::string typed;
        std::string stored;
    };
    // Counting starts at the collection size plus one and skips names already taken. With three
    // sets it tries 4 first; if "Moja barwa 4" exists it takes 5, and if 4 and 5 both exist it
    // takes 6. A name of spaces only counts as empty.
    const Case cases[] = {
        {{}, "", "Moja barwa 1"},
        {{"a", "b", "c"}, "", "Moja barwa 4"},
        {{"a", "Moja barwa 4", "c"}, "", "Moja barwa 5"},
        {{"Moja barwa 3", "Moja barwa 4", "Moja barwa 5"}, "   ", "Moja barwa 6"},
    };
    fillDrawer0();
    for (const Case& c : cases) {
        const auto model = storeOver(c.existing, c.typed);
        std::vector<std::string> expected = c.existing;
        expected.push_back(c.stored);
        EXPECT_EQ(namesOf(fileSets()), expected);
        // A new set is appended, so its row equals the number of sets there were before.
        EXPECT_EQ(model->selectedItem, int(c.existing.size()));
        EXPECT_EQ(model->status, "✉ Zapisano " + c.stored + " w „Moje barwy”. Dwuklik na nazwie wczytuje.");
    }
}

TEST_F(SavedSetsModelTest, SameNameReplacesInPlace)
{
    struct Case {
        std::vector<std::string> existing;
        std::string typed;
        int position; // of the replaced set
    };
    const Case cases[] = {
        {{"a", "b", "c"}, "b", 1},
        {{"a", "b", "c"}, " b  ", 1}, // the trimmed name is compared
        {{"b", "x", "b"}, "b", 2},    // a hand-edited file: the last of the duplicates
    };
    fillDrawer0();
    for (const Case& c : cases) {
        const auto model = storeOver(c.existing, c.typed);
        const std::vector<SavedSet> after = fileSets();
        EXPECT_EQ(namesOf(after), c.existing);
        // The names alone would look the same if nothing had been stored. The sets written
        // beforehand have no bank file, so "piano.sf2" proves that this position was overwritten.
        EXPECT_EQ(after[c.position].drawers[0].bankFileName, "piano.sf2");
        EXPECT_EQ(model->selectedItem, c.position);
        EXPECT_EQ(model->status, "✉ Zapisano b w „Moje barwy” (podmieniona barwa o tej samej nazwie). "
                                "Dwuklik na nazwie wczytuje.");
    }
}

TEST_F(SavedSetsModelTest, TwoInstancesKeepEachOthersSets)
{
    // A second core with its own bank list and drawers; the two instances share only the
    // collection file.
    InstrumentCore otherCore{kSampleRateHz};
    BankEntry* otherOrgan = addBankEntry(otherCore, bankFolder + "organ.sf2");
    ASSERT_NE(otherOrgan, nullptr);
    ASSERT_TRUE(fillDrawer(otherCore, 1, otherOrgan, 0));
    fillDrawer0();

    test::TestEditor first(&core);
    test::TestEditor second(&otherCore); // its list was read before the first instance stored
    first.typedName = "pierwszy";
    first.storeCurrentSet();
    second.typedName = "drugi";
    // Storing has to merge with the file as it is now. Writing back the second editor's older,
    // empty list would lose "pierwszy".
    second.storeCurrentSet();

    EXPECT_EQ(namesOf(fileSets()), (std::vector<std::string>{"pierwszy", "drugi"}));
    EXPECT_EQ(namesOf(second.savedSets), (std::vector<std::string>{"pierwszy", "drugi"}));
}

TEST_F(SavedSetsModelTest, DeletingASet)
{
    writeSets({namedSet("a"), namedSet("b"), namedSet("c")});
    test::TestEditor model(&core);
    model.selectedItem = 2;
    model.deleteSavedSet(2, "c");
    EXPECT_EQ(namesOf(fileSets()), (std::vector<std::string>{"a", "b"}));
    // Row 2 was the last one and no longer exists, so the selection moves up to the new last row.
    EXPECT_EQ(model.selectedItem, 1);
    EXPECT_EQ(model.status, "Barwa c usunięta z „Moje barwy”.");
    model.deleteSavedSet(0, "a");
    model.deleteSavedSet(0, "b");
    EXPECT_TRUE(fileSets().empty());
    // With the collection empty the selection rests at 0 and does not go negative.
    EXPECT_EQ(model.selectedItem, 0);
}

// Another instance rewrote the shared file after this list was read: the set the user clicked
// is found by its name; a set that is gone leaves the file as it is.
TEST_F(SavedSetsModelTest, DeletingFindsTheClickedSetInAFileChangedElsewhere)
{
    writeSets({namedSet("a"), namedSet("b"), namedSet("c")});
    test::TestEditor model(&core); // shows a, b, c
    writeSets({namedSet("nowy"), namedSet("a"), namedSet("b"), namedSet("c")});
    model.deleteSavedSet(1, "b"); // row 1 of the old list; "a" stands there now
    EXPECT_EQ(namesOf(fileSets()), (std::vector<std::string>{"nowy", "a", "c"}));
    EXPECT_EQ(model.status, "Barwa b usunięta z „Moje barwy”.");

    const std::string before = fileText();
    // The name is gone in all three cases, so the index must not decide: 1 is a valid row holding
    // another set, while -1 and 100 lie outside the list.
    for (const auto& [index, name] : std::vector<std::pair<int, std::string>>{{1, "b"}, {-1, "b"}, {100, "zz"}}) {
        model.deleteSavedSet(index, name);
        EXPECT_EQ(fileText(), before) << index;
        EXPECT_EQ(model.status, "Barwa " + name + " już nie ma w „Moje barwy” — lista odświeżona.") << index;
    }
}

// A bank file name with a separator of the line ("|" between a drawer's parts, TAB between
// fields) would read back as another set: storing says so and writes nothing.
TEST_F(SavedSetsModelTest, ABankFileNameWithASeparatorIsNotStored)
{
    for (const std::string name : {"a|b.sf2", "a\tb.sf2"}) {
        writeBank(bankFolder + name, {"Dziwny"});
        ASSERT_TRUE(fillDrawer(core, 1, addBankEntry(core, bankFolder + name), 0));
        test::TestEditor model(&core);
        model.typedName = "x";
        model.storeCurrentSet();
        EXPECT_TRUE(fileSets().empty()) << name;
        EXPECT_NE(model.status.find("„|” albo tabulatorem"), std::string::npos) << model.status;
    }
}

TEST_F(SavedSetsModelTest, ApplyingASet)
{
    // The set names banks by file name only, so banks listed from any folder satisfy it.
    ASSERT_TRUE(fillDrawer(core, 1, organ, 0));
    // Drawers 1 and 3 start filled because their saved presets will not be found. The test can
    // then tell a cleared drawer from one that was never touched.
    ASSERT_TRUE(fillDrawer(core, 3, organ, 0));
    core.settings[kOutputVolume].store(0.3f);

    SavedSet set = namedSet("Wieczór");
    set.drawers[0] = savedDrawer("piano.sf2", 1);
    set.drawers[1] = savedDrawer("gone.sf2", 0);  // not on the bank list
    set.drawers[2] = savedDrawer("organ.sf2", 0);
    // writeBank gave piano.sf2 programs 0 and 1 only. A missing program is reported like a missing
    // bank, which is why piano.sf2 appears in the warning although it is listed and drawer 0 loads
    // from it.
    set.drawers[3] = savedDrawer("piano.sf2", 9); // the bank lacks that program
    set.drawers[1].values[kDrawerVolume] = 0.25f;
    set.drawers[3].values[kOctaveShift] = -1.0f;
    set.auraValues = {0.0f, 0.5f, 0.01f, 0.25f, 120.0f};
    writeSets({namedSet("inny"), set});

    test::TestEditor model(&core);
    model.applySavedSet(1);

    // Found presets are joined with " + " and missing bank files with ", ", both in drawer order.
    EXPECT_EQ(model.status, "Wczytano Wieczór: Pianino + Organy. Graj! · ⚠ brakuje banku: gone.sf2, piano.sf2"
                            " — wczytaj ten bank SF2.");
    ASSERT_NE(drawerPreset(0), nullptr);
    EXPECT_EQ(drawerPreset(0)->name, "Pianino");
    EXPECT_EQ(drawerPreset(1), nullptr);
    EXPECT_EQ(drawerSlot(core, 1).presetIndex, -1);
    ASSERT_NE(drawerPreset(2), nullptr);
    EXPECT_EQ(drawerPreset(2)->name, "Organy");
    EXPECT_EQ(drawerPreset(3), nullptr);

    // Every drawer's values are applied, found or not, and the Aura; the output volume is not.
    for (int d = 0; d < kDrawerCount; ++d)
        for (int k = 0; k < kSettingsPerDrawer; ++k)
            EXPECT_EQ(core.settings[drawerSetting(d, k)].load(), set.drawers[d].values[k]) << d << "/" << k;
    for (int i = 0; i < kSavedAuraCount; ++i)
        EXPECT_EQ(core.settings[kAuraOn + i].load(), set.auraValues[i]) << i;
    EXPECT_EQ(core.settings[kOutputVolume].load(), 0.3f);
    EXPECT_EQ(namesOf(fileSets()), (std::vector<std::string>{"inny", "Wieczór"})); // file untouched
}

TEST_F(SavedSetsModelTest, EmptySavedDrawerClearsTheDrawerAndAppliesItsValues)
{
    // Both drawers are filled first: drawer 0 has to be emptied by the set, and drawer 2 has to
    // end up with the preset the set names.
    ASSERT_TRUE(fillDrawer(core, 0, piano, 0));
    ASSERT_TRUE(fillDrawer(core, 2, organ, 0));
    SavedSet set = namedSet("pusty");
    set.drawers[2] = savedDrawer("organ.sf2", 0);
    set.drawers[0].values[kDrawerPan] = 0.75f;
    set.drawers[0].values[kBassCut] = 1.0f;
    writeSets({set});

    test::TestEditor model(&core);
    model.applySavedSet(0);
    EXPECT_EQ(drawerPreset(0), nullptr);
    EXPECT_EQ(core.settings[drawerSetting(0, kDrawerPan)].load(), 0.75f);
    EXPECT_EQ(core.settings[drawerSetting(0, kBassCut)].load(), 1.0f);
    // A drawer saved as empty is not a missing bank, so the status carries no warning.
    EXPECT_EQ(model.status, "Wczytano pusty: Organy. Graj!");

    const std::string before = model.status;
    // The collection holds one set, so 1 is just past the end and -1 just before the start; both
    // calls leave the status as it was.
    model.applySavedSet(1); // no such set
    model.applySavedSet(-1);
    EXPECT_EQ(model.status, before);
}

TEST_F(SavedSetsModelTest, WithoutAPluginNothingIsReadOrChanged)
{
    writeSets({namedSet("a")});
    test::TestEditor model(nullptr);
    // The file does hold a set, so an empty list shows that it was not read without a core.
    EXPECT_TRUE(model.savedSets.empty());
    model.typing = true;
    model.typedName = "x";
    model.storeCurrentSet();
    model.applySavedSet(0);
    EXPECT_FALSE(model.typing);
    // Compared with a fresh ViewState, so neither storing nor applying may leave a message; only
    // the typing mode ends.
    EXPECT_EQ(model.status, ViewState().status);
    EXPECT_EQ(namesOf(fileSets()), std::vector<std::string>{"a"});
}

} // namespace
} // namespace wenola
