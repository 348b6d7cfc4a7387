/*
 * Checks how paths are joined, split and carried between the UTF-16 form the program uses and the
 * raw bytes of the file system. The joining and splitting tests work on text alone and open no
 * file. The conversion tests require that bytes which are not valid UTF-8 survive the trip into
 * UTF-16 and back.
 */
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/Text.h"

namespace path_test {

using namespace plat;

namespace {

// An empty side adds no separator, so joining "" and "b" stays relative instead of becoming "/b".
TEST(Path, JoinNeverDoublesASeparator) {
    struct Case { std::u16string a, b, joined; };
    const Case cases[] = {
        {u"a", u"b", u"a/b"},       {u"a/", u"b", u"a/b"},   {u"a", u"/b", u"a/b"},
        {u"a/", u"/b", u"a/b"},     {u"/", u"b", u"/b"},     {u"", u"b", u"b"},
        {u"a", u"", u"a"},          {u"/x/y", u"z/w.jpg", u"/x/y/z/w.jpg"},
        {u"", u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToUtf8(JoinPath(c.a, c.b)), ToUtf8(c.joined)) << ToUtf8(c.a) << " + " << ToUtf8(c.b);
}

TEST(Path, Parts) {
    EXPECT_EQ(PathFileName(u"/x/y/name.ext"), u"name.ext");
    EXPECT_EQ(PathFileName(u"name"), u"name");
    EXPECT_EQ(PathFileName(u"/x/"), u"");
    EXPECT_EQ(PathDirectory(u"/x/y/name.ext"), u"/x/y");
    EXPECT_EQ(PathDirectory(u"name"), u"");
    // The root keeps its slash, since an empty result already means a bare name without a
    // directory.
    EXPECT_EQ(PathDirectory(u"/name"), u"/");
    EXPECT_EQ(PathExtension(u"a.tar.gz"), u"gz");
    // Only a dot in the last component counts, and one that starts the name does not.
    EXPECT_EQ(PathExtension(u"/pics.d/file"), u"");
    EXPECT_EQ(PathExtension(u".profile"), u"");
    EXPECT_EQ(PathExtension(u"/x/Photo.JPG"), u"JPG");
}

TEST(Path, NativeFormRoundTripsEveryByteString) {
    EXPECT_EQ(ToNativePath(u"/tmp/Bild é \U0001F600.jpg"), "/tmp/Bild \xC3\xA9 \xF0\x9F\x98\x80.jpg");
    EXPECT_EQ(FromNativePath("/tmp/\xC3\xA9"), u"/tmp/é");
    // A Latin-1 name on disk is not UTF-8; it must still open again after the trip.
    for (std::string name : {std::string("caf\xE9.jpg"), std::string("\xFF\xFE"),
                             std::string("a\xE2\x82" "b"), std::string("\xED\xA0\x80"),
                             std::string("ok \xEF\xBF\xBD")}) {
        // The inputs include a truncated sequence, an encoded surrogate and a genuine U+FFFD,
        // which must not be confused with an undecodable byte.
        std::u16string wide = FromNativePath(name);
        EXPECT_EQ(ToNativePath(wide), name);
    }
}

// The program's arguments keep their bytes: "y\xFF.tmp" and its namesake
// "y" + U+FFFD + ".tmp" stay two paths, each opening its own file.
TEST(Path, ArgumentsKeepTheirBytes) {
    const char* argv[] = {"orbisca", "i0", "y\xFF.tmp", "y\xEF\xBF\xBD.tmp", "/p/caf\xE9.jpg", nullptr};
    const std::vector<std::u16string> args = ArgumentsFromNative(5, argv);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], u"i0");
    // The program name is dropped, so args[i] pairs with argv[i + 1].
    for (size_t i = 0; i < args.size(); ++i)
        EXPECT_EQ(ToNativePath(args[i]), argv[i + 1]);
    EXPECT_NE(args[1], args[2]);
    EXPECT_TRUE(ArgumentsFromNative(1, argv).empty());
}

}  // namespace

}  // namespace path_test
