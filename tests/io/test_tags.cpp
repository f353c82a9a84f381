// Tag readers: ID3v1 and ID3v2 tags written by Debian's `id3v2` tool onto
// MP3 files that `lame` made, read back by the built-in reader and, in a
// child process whose library path holds the program folder, by id3wrap.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "AudioLoader.h"
#include "TagReaders.h"
#include "io/SoundFixtures.h"

using sound::TempFolder;
using sound::Wav;

namespace {

// Copies the file and tag names into writable arrays, since a reader takes plain char pointers.
// Without a third argument it tests getTag; passing getTagMp3ID3V1 asks the built-in reader
// directly.
std::string tagOf(const std::string& file, const char* name, void (*reader)(char*, char*, char*) = getTag) {
    std::vector<char> f(file.begin(), file.end());
    // A vector built from a string's range has no terminator, so the zero is added by hand.
    f.push_back(0);
    char tag[64];
    snprintf(tag, sizeof tag, "%s", name);
    char out[TAG_OUT_BYTES];
    // The buffer starts full of 'x', so an empty result can only mean that the reader wrote a zero
    // at out[0]. A reader that left the buffer alone would not pass for "no such tag".
    memset(out, 'x', sizeof out);
    reader(f.data(), tag, out);
    return out;
}

// A short MP3 with the tags that `id3v2 <options>` writes.
std::string taggedMp3(const TempFolder& dir, const std::string& name, const std::string& options) {
    // Returns an empty string when either the MP3 or the tagging step fails, so callers test the
    // path before use. Empty options skip the tag tool and give an untagged file.
    std::string path = dir / name;
    if (!sound::makeMp3(path, dir, 11025, 1, "-t -m m")) return "";
    // The options reach the shell as they are, so a caller must quote values that hold blanks.
    // Only the path is quoted here.
    if (!options.empty() && TempFolder::run("id3v2 " + options + " '" + path + "' >/dev/null") != 0) return "";
    return path;
}

// Fills the 30-byte title field of an ID3v1 tag completely. The field then has no room for a
// terminator, so the reader has to stop at 30 characters by itself.
const char kThirty[] = "A title of thirty characters!!";

TEST(Id3v1, FieldsWrittenByTheTagTool) {
    TempFolder dir;
    // The -T option makes this a version 1.1 tag, which keeps the track number in the last byte of
    // the comment field, behind a zero. The short comment 'Nice' leaves room for both.
    std::string v11 = taggedMp3(dir, "v11.mp3",
                                std::string("-1 -t '") + kThirty + "' -a 'An artist' -A Album -y 2004 -T 7 -c 'Nice'");
    // This comment takes all 30 bytes of its field, so there is no zero and track pair at the end.
    // The reader must report version 1.0, an empty track number and the whole comment.
    std::string v10 = taggedMp3(dir, "v10.mp3", "-1 -t Short -c 'A comment of exactly thirty ch'");
    ASSERT_FALSE(v11.empty() || v10.empty());
    struct Case {
        // Refers to the path strings above, which outlive the table. The rows also ask for "title"
        // and "Album", because tag names match in any case, and for an unknown tag, which reads as
        // empty.
        const std::string& file;
        const char* tag;
        std::string want;
    } cases[] = {
        {v11, "TITLE", kThirty},  {v11, "title", kThirty},     {v11, "ARTIST", "An artist"}, {v11, "Album", "Album"},
        {v11, "YEAR", "2004"},    {v11, "COMMENT", "Nice"},    {v11, "TRACKNUMBER", "7"},    {v11, "ID3VERSION", "1.1"},
        {v11, "NOSUCHTAG", ""},   {v10, "TITLE", "Short"},     {v10, "TRACKNUMBER", ""},     {v10, "ID3VERSION", "1.0"},
        {v10, "COMMENT", "A comment of exactly thirty ch"},
    };
    for (const Case& c : cases) EXPECT_EQ(tagOf(c.file, c.tag), c.want) << c.file << " " << c.tag;
    // The genre byte as one character (12: "Other" when none is given).
    EXPECT_EQ(tagOf(v11, "GENRE").size(), 1u);
}

TEST(Id3v1, NoTagShortFilesAndOtherNames) {
    TempFolder dir;
    std::string bare = taggedMp3(dir, "bare.mp3", "");
    ASSERT_FALSE(bare.empty());
    for (const char* tag : {"TITLE", "ARTIST", "YEAR", "COMMENT", "TRACKNUMBER", "GENRE", "ID3VERSION"})
        EXPECT_EQ(tagOf(bare, tag), "") << tag;
    // The loader's own size for the same file is the reference for META_LENGTH, so no length has
    // to be written down here.
    audioLoader l(sound::binDir().c_str());
    l.setFile(bare.c_str(), "table");
    EXPECT_EQ(tagOf(bare, "META_LENGTH"), std::to_string(l.getSize()));
    // Rules out that the two lengths agreed only because both were 0, and asks with a lower case
    // name as well.
    EXPECT_NE(tagOf(bare, "meta_length"), "0");

    // Shorter than a tag, even one that ends in "TAG".
    std::string tiny = dir / "tiny.mp3";
    // Four bytes are fewer than the 128 of an ID3v1 tag, so there is no place at the end of the
    // file from which a whole one could be read.
    ASSERT_TRUE(Wav::writeFile(tiny, {'T', 'A', 'G', 'x'}));
    EXPECT_EQ(tagOf(tiny, "TITLE"), "");
    EXPECT_EQ(tagOf(tiny, "META_LENGTH"), "0");
    EXPECT_EQ(tagOf(dir / "missing.mp3", "TITLE"), "");
    EXPECT_EQ(tagOf(dir / "missing.mp3", "META_LENGTH"), "0");

    std::string renamed = dir / "tagged.wav";
    // The copy has the same MP3 bytes, so only its name differs. A name without the .mp3 ending
    // gives an empty length, while a tiny or missing .mp3 file gives "0"; callers can tell the two
    // apart.
    ASSERT_EQ(TempFolder::run("cp '" + bare + "' '" + renamed + "'"), 0);
    for (const char* name : {"tagged.wav", "x.ogg", "mp3", ""}) EXPECT_EQ(tagOf(dir / name, "META_LENGTH"), "") << name;
    // Three characters are fewer than ".mp3" itself, so a check of the name's last four characters
    // must first look at its length.
    EXPECT_EQ(tagOf("mp3", "TITLE"), "");
}

// One file content and the number that ID3V2Size must return for it; 0 stands for no usable tag.
struct SizeCase {
    const char* what;
    std::vector<uint8_t> bytes;
    int size;
};

// Lays out the ten header bytes: the mark, major version, a zero revision, flags and four size
// bytes. The result is then padded with zeros or cut to `total`. With three size bytes and a total
// of 9, the header ends one byte too soon.
std::vector<uint8_t> id3Header(int major, int flags, std::vector<uint8_t> size, size_t total = 300) {
    std::vector<uint8_t> b = {'I', 'D', '3', (uint8_t)major, 0, (uint8_t)flags};
    b.insert(b.end(), size.begin(), size.end());
    b.resize(total, 0);
    return b;
}

TEST(Id3v2Size, OfTagHeaders) {
    // 20 filler bytes and 8 header bytes make a file of 28, while a header that starts at offset
    // 20 needs 30.
    std::vector<uint8_t> late(20, 0x55);
    std::vector<uint8_t> tail = {'I', 'D', '3', 3, 0, 0, 0, 0};  // the header runs past what was read
    late.insert(late.end(), tail.begin(), tail.end());
    std::vector<uint8_t> after = id3Header(4, 0, {0, 0, 0, 100});
    // Moves the header to offset 5. The expected 115 counts those 5 bytes, the 10 of the header
    // and the 100 of the body, so the result is where the tag ends, measured from the start of the
    // file.
    after.insert(after.begin(), 5, 0);
    // Size bytes carry seven bits each: 0, 0, 2, 1 is 2 * 128 + 1 = 257, and the 10-byte header
    // makes 267. Flag 0x10 adds a footer of another 10, giving 277. The last row is full of 'I'
    // bytes, so the search keeps meeting the first letter of the mark without the rest.
    const SizeCase cases[] = {
        {"size bytes 0, 0, 2, 1", id3Header(3, 0, {0, 0, 2, 1}), 267},
        {"with a footer", id3Header(3, 0x10, {0, 0, 2, 1}), 277},
        {"major version 5", id3Header(5, 0, {0, 0, 2, 1}), 0},
        {"low flag bits set", id3Header(3, 0x01, {0, 0, 2, 1}), 0},
        {"nine bytes", id3Header(3, 0, {0, 0, 2}, 9), 0},
        {"ten bytes", id3Header(2, 0, {0, 0, 0, 5}, 10), 15},
        {"five bytes in", after, 5 + 100 + 10},
        {"header cut by the end", late, 0},
        {"none", std::vector<uint8_t>(100, 'I'), 0},
    };
    TempFolder dir;
    for (const SizeCase& c : cases) {
        std::string path = dir / "h.mp3";
        ASSERT_TRUE(Wav::writeFile(path, c.bytes));
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_TRUE(f);
        EXPECT_EQ(ID3V2Size(f), c.size) << c.what;
        fclose(f);
    }
}

// ---- id3wrap, loaded by its bare name ----

// The child's library: "id3wrap" (ours) or "nogettag" (a library without the entry).
bool inLibraryChild(const char* kind = nullptr) {
    // Without a kind this is true in either child, which is how the parent tests keep from
    // starting children of their own. The child tests name the one kind they need.
    const char* e = getenv("ORV_ID3WRAP_CHILD");
    return e && (!kind || !strcmp(e, kind));
}

// Runs this program's tests `filter` with `libraryPath` as LD_LIBRARY_PATH.
void runChild(const std::string& kind, const std::string& libraryPath, const std::string& filter, const TempFolder& dir) {
    // The loader takes LD_LIBRARY_PATH from the environment at program start, so changing it in
    // the running process would not affect a later dlopen. That is why the tests run again in a
    // new process.
    char self[4096] = {0};
    // readlink writes no terminator. The zeroed array and the size less one keep the path
    // terminated.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string command = "ORV_ID3WRAP_CHILD=" + kind + " LD_LIBRARY_PATH='" + libraryPath + "' '" + self +
                          "' --gtest_filter='" + filter + "' >'" + dir / "child.log" + "' 2>&1";
    int status = TempFolder::run(command);
    std::vector<uint8_t> log = sound::readFile(dir / "child.log");
    std::string text(log.begin(), log.end());
    EXPECT_EQ(status, 0) << text;
    // A skipped test still leaves the exit status at 0. Without this check, a child that did not
    // see its variable would skip its tests and count as a success.
    EXPECT_EQ(text.find("SKIPPED"), std::string::npos) << text;
}

// A hand-made ID3v2.4 tag: UTF-8 and UTF-16 texts, a track with its total,
// a recording time for the year.
std::vector<uint8_t> id3v24Tag() {
    // The frames are built first because the tag header in front of them needs their total size.
    std::vector<uint8_t> frames;
    auto frame = [&](const char* id, std::vector<uint8_t> body) {
        frames.insert(frames.end(), id, id + 4);
        uint32_t n = (uint32_t)body.size();
        // Version 2.4 stores frame sizes with seven bits per byte, like the tag size. The 13-byte
        // comment body becomes 0, 0, 0, 13.
        for (int s : {21, 14, 7, 0}) frames.push_back((uint8_t)((n >> s) & 0x7F));
        frames.push_back(0);
        frames.push_back(0);
        frames.insert(frames.end(), body.begin(), body.end());
    };
    // The first body byte selects the text encoding: 3 is UTF-8, 1 is UTF-16 with a byte order
    // mark, 0 is Latin-1. In the artist, FF FE marks little-endian, so E4 00 is one letter that
    // must come back as the UTF-8 bytes C3 A4.
    frame("TIT2", {3, 'G', 'r', 0xC3, 0xBC, 0xC3, 0x9F, 'e'});
    frame("TPE1", {1, 0xFF, 0xFE, 'B', 0, 0xE4, 0, 'n', 0, 'd', 0});
    frame("TRCK", {0, '7', '/', '1', '2'});
    frame("TDRC", {0, '1', '9', '9', '9', '-', '0', '1'});
    // After the encoding come a three-letter language and a description ended by a zero. Only
    // "Said" behind them is the comment.
    frame("COMM", {0, 'e', 'n', 'g', 'd', 'e', 's', 'c', 0, 'S', 'a', 'i', 'd'});
    frames.resize(frames.size() + 32, 0);  // padding
    std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0};
    // The padding counts in the tag size. The five frames take 18 + 21 + 15 + 18 + 23 = 95 bytes,
    // and 32 more make 127, the largest value that fits the last size byte alone.
    uint32_t n = (uint32_t)frames.size();
    for (int s : {21, 14, 7, 0}) tag.push_back((uint8_t)((n >> s) & 0x7F));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

TEST(TagsThroughId3wrap, TagsWrittenByTheTagToolReadBack) {
    if (!inLibraryChild("id3wrap")) GTEST_SKIP() << "runs in the child of Id3wrap.ReadsTagsWhenOnTheLibraryPath";
    TempFolder dir;
    std::string v2 = taggedMp3(dir, "v2.mp3", "-2 -t 'Second title' -a Artist -A 'The album' -y 1998 -T 3/9 -c ':Spoken:eng'");
    std::string v1 = taggedMp3(dir, "v1.mp3", "-1 -t 'Only one' -y 2004 -T 7");
    ASSERT_FALSE(v2.empty() || v1.empty());
    std::vector<uint8_t> v24 = id3v24Tag();
    std::vector<uint8_t> body = sound::readFile(v1);
    // The MP3 behind the hand-made tag still ends in its own ID3v1 tag. Title and year differ
    // between the two, so they show that the front tag wins; track 7 is in both and shows only
    // that "/12" is dropped.
    v24.insert(v24.end(), body.begin(), body.end());
    std::string handmade = dir / "v24.mp3";
    ASSERT_TRUE(Wav::writeFile(handmade, v24));
    struct Case {
        const std::string& file;
        const char* tag;
        std::string want;
    } cases[] = {
        {v2, "TITLE", "Second title"}, {v2, "artist", "Artist"},    {v2, "ALBUM", "The album"},
        {v2, "YEAR", "1998"},          {v2, "TRACKNUMBER", "3"},     {v2, "COMMENT", "Spoken"},
        {v2, "ID3VERSION", "2.3.0"},   {v1, "TITLE", "Only one"},    {v1, "TRACKNUMBER", "7"},
        {v1, "ID3VERSION", "1.1"},     {handmade, "TITLE", "Gr\xC3\xBC\xC3\x9F" "e"},
        {handmade, "ARTIST", "B\xC3\xA4nd"}, {handmade, "TRACKNUMBER", "7"}, {handmade, "YEAR", "1999"},
        {handmade, "COMMENT", "Said"}, {handmade, "ALBUM", ""},      {handmade, "ID3VERSION", "2.4.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(tagOf(c.file, c.tag), c.want) << c.file << " " << c.tag;
    // The length is always the built-in reader's.
    EXPECT_EQ(tagOf(v2, "META_LENGTH"), tagOf(v2, "META_LENGTH", getTagMp3ID3V1));
    EXPECT_NE(tagOf(v2, "META_LENGTH"), "0");
    // The built-in reader alone knows no ID3v2.
    EXPECT_EQ(tagOf(v2, "TITLE", getTagMp3ID3V1), "");
}

TEST(Id3wrap, ReadsTagsWhenOnTheLibraryPath) {
    if (inLibraryChild()) GTEST_SKIP();
    // Without the library on the search path the built-in reader answers.
    TempFolder dir;
    std::string v2 = taggedMp3(dir, "v2.mp3", "-2 -t 'Second title'");
    ASSERT_FALSE(v2.empty());
    // The title is in an ID3v2 tag only, so an empty answer shows that this process did not find
    // id3wrap. The child then has to get its answers through the library path.
    EXPECT_EQ(tagOf(v2, "TITLE"), "");

    runChild("id3wrap", sound::binDir(), "TagsThroughId3wrap.*", dir);
}

TEST(TagsWithoutGetTag, TheLibraryIsLetGoAndTheBuiltInReaderAnswers) {
    if (!inLibraryChild("nogettag")) GTEST_SKIP() << "runs in the child of Id3wrap.ALibraryWithoutGetTagIsUnloaded";
    TempFolder dir;
    std::string v1 = taggedMp3(dir, "v1.mp3", "-1 -t 'Only one'");
    ASSERT_FALSE(v1.empty());
    // Looks for the real file name, because /proc/self/maps lists the file behind a link and not
    // the name "id3wrap" that was passed to dlopen.
    auto mapped = [] {
        std::vector<uint8_t> maps = sound::readFile("/proc/self/maps");
        return std::string(maps.begin(), maps.end()).find(sound::binDir() + "/mpglib") != std::string::npos;
    };
    // The check sees a library while it is loaded.
    void* h = dlopen("id3wrap", RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(h);
    EXPECT_TRUE(mapped());
    dlclose(h);
    // If the library stayed mapped after this dlclose, the last check could not tell whether the
    // reader had let it go.
    ASSERT_FALSE(mapped());
    // The second round shows that a failed lookup of the entry does not spoil later requests.
    for (int i = 0; i < 2; i++) EXPECT_EQ(tagOf(v1, "TITLE"), "Only one");
    EXPECT_FALSE(mapped());
}

// Any library without the entry serves: the MP3 decoder under that name.
TEST(Id3wrap, ALibraryWithoutGetTagIsUnloaded) {
    if (inLibraryChild()) GTEST_SKIP();
    TempFolder dir;
    // dlopen with a bare name searches the library path for a file of that name. The link makes
    // the decoder appear as id3wrap in a folder that holds no real one.
    ASSERT_EQ(TempFolder::run("ln -s '" + sound::binDir() + "/mpglib' '" + dir / "id3wrap" + "'"), 0);
    runChild("nogettag", dir.path, "TagsWithoutGetTag.*", dir);
}

}  // namespace
