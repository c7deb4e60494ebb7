// Saving a frame's files and the writer's failures: which files appear,
// under which names, and what a failed write leaves behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "output/image_file.h"
#include "output/image_output.h"
#include "output_test_util.h"

namespace kavri {
namespace {

using test::options;
using test::ScratchDir;
using test::TestImage;

// This view covers a string literal, so kDefault.data() is null-terminated; the table of refused
// templates relies on that when it builds a std::string from it.
constexpr std::string_view kDefault = "cam{camera}_frame{frame}_field{field}";

// Expected lists have to be written in sorted order, because ScratchDir::files() sorts what it
// finds before the comparison.
std::vector<std::string> names(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

// Image whose field f holds the value f + 1 everywhere (1 x 2 pixels).
struct FieldImage : TestImage {
    // The base constructor sizes the samples and makes the view first, and the loop then writes in
    // place. The vector must not be resized here, or the view would point at freed memory. Field
    // 2, for example, owns samples 4 and 5, and both become 3. With zero fields the loop does not
    // run.
    explicit FieldImage(std::uint64_t fields) : TestImage(fields, 1, 2) {
        for (std::uint64_t f = 0; f < fields; ++f) samples[2 * f] = samples[2 * f + 1] = static_cast<double>(f + 1);
    }
};

// Each row saves one frame into a fresh directory and compares the complete listing, so an extra
// file or a leftover temporary fails the row just as a missing file does. All rows expect Ok,
// including those that write nothing. Five fields in blocks of two give files starting at fields 0
// and 2; field 4 has no partner and is dropped.
TEST(SaveFrameImages, FilesNamesAndBlocks) {
    struct Case {
        const char* what;
        std::uint32_t fields;
        // When present, this count sets the fields per file and overrides channels_per_image of
        // the entries. Left empty, the entry's own count applies, as in the rows with blocks of
        // two or three.
        OptU64 mode_channels;
        std::vector<ImageSaveOptions> opts;
        std::string_view format;
        std::uint64_t camera, frame;
        // The listing shows which files exist, not the order in which they were written.
        std::vector<std::string> files;
    } cases[] = {
        {"fields mode: one file per field", 4, {}, {options(ImageFormat::csv)}, kDefault, 0, 3,
         names({"cam0_frame3_field0.csv", "cam0_frame3_field1.csv", "cam0_frame3_field2.csv",
                "cam0_frame3_field3.csv"})},
        {"rgb: one file named with field 0", 3, {true, 3}, {options(ImageFormat::bmp)}, kDefault, 2, 17,
         names({"cam2_frame17_field0.bmp"})},
        {"mono", 1, {true, 1}, {options(ImageFormat::tiff)}, kDefault, 1, 0, names({"cam1_frame0_field0.tiff"})},
        {"the mode's channels win over the entry's", 3, {true, 1}, {options(ImageFormat::csv, ScaleStrategy::raw, 0, 3)},
         "f{field}", 0, 0, names({"f0.csv", "f1.csv", "f2.csv"})},
        {"fields past the last whole block are left out", 5, {}, {options(ImageFormat::fimg, ScaleStrategy::raw, 0, 2)},
         "x{field}", 0, 0, names({"x0.fimg", "x2.fimg"})},
        {"a block larger than the fields writes nothing", 2, {}, {options(ImageFormat::csv, ScaleStrategy::raw, 0, 3)},
         kDefault, 0, 0, {}},
        {"no fields", 0, {}, {options(ImageFormat::csv)}, kDefault, 0, 0, {}},
        {"every entry in list order", 2, {}, {options(ImageFormat::csv), options(ImageFormat::ppm)}, "e{field}", 0, 0,
         names({"e0.csv", "e0.ppm", "e1.csv", "e1.ppm"})},
        {"widths", 1, {true, 1}, {options(ImageFormat::csv)}, "img_{frame:04d}_{camera:03}", 12, 7,
         names({"img_0007_012.csv"})},
        {"no options: nothing", 1, {true, 1}, {}, kDefault, 0, 0, {}},
    };
    for (const Case& c : cases) {
        ScratchDir d;
        FieldImage img(c.fields);
        EXPECT_EQ(saveFrameImages(d.dir(), c.camera, c.frame, c.fields, img.view, c.mode_channels, c.opts.data(),
                                  c.opts.size(), c.format),
                  Err::Ok)
            << c.what;
        EXPECT_EQ(d.files(), c.files) << c.what;
    }
}

// The names alone would not reveal a file filled from the wrong field, so the contents are read
// back. FieldImage makes that visible: field f holds f + 1, so the file of field 2 must read
// "3,3".
TEST(SaveFrameImages, EachFileHoldsItsOwnFields) {
    ScratchDir d;
    FieldImage img(4);
    const ImageSaveOptions o = options(ImageFormat::csv);
    ASSERT_EQ(saveFrameImages(d.dir(), 0, 3, 4, img.view, {}, &o, 1, kDefault), Err::Ok);
    for (int f = 0; f < 4; ++f) {
        const std::string v = std::to_string(f + 1);
        EXPECT_EQ(d.read("cam0_frame3_field" + std::to_string(f) + ".csv"), v + "," + v + "\n");
    }
    // Blocks of two fields: the second file starts at field 2.
    const ImageSaveOptions two = options(ImageFormat::csv, ScaleStrategy::raw, 0, 2);
    ASSERT_EQ(saveFrameImages(d.dir(), 0, 0, 4, img.view, {}, &two, 1, "pair{field}"), Err::Ok);
    // The block starting at field 2 holds the values 3 and 4. A colon joins the channels of one
    // pixel and a comma separates the pixels, so two equal pixels give 3:4,3:4.
    EXPECT_EQ(d.read("pair2.csv"), "3:4,3:4\n");
}

TEST(SaveFrameImages, RgbBitmapHoldsRedGreenBlue) {
    ScratchDir d;
    TestImage img(3, 1, 1, {10, 20, 30});
    const ImageSaveOptions o = options(ImageFormat::bmp);
    ASSERT_EQ(saveFrameImages(d.dir(), 1, 2, 3, img.view, modeChannels(ImageMode::rgb), &o, 1, kDefault), Err::Ok);
    EXPECT_EQ(d.files(), names({"cam1_frame2_field0.bmp"}));
    const std::string f = d.read("cam1_frame2_field0.bmp");
    // 54 header bytes plus one row: a single pixel takes 3 bytes, and bitmap rows are padded to a
    // multiple of four, so 54 + 4 = 58.
    ASSERT_EQ(f.size(), 58u);
    EXPECT_EQ(f.substr(54, 3), std::string({30, 20, 10}));  // stored blue, green, red
}

TEST(SaveFrameImages, GreyToRgbWritesTheGreyThreeTimes) {
    ScratchDir d;
    TestImage frame(1, 1, 2, {0.25, 1.0});
    // The arena supplies the memory for the repeated channels that img points at, so it has to
    // stay alive until the save is done.
    Arena arena;
    NdArray img;
    ASSERT_EQ(frameToImage(arena, ImageMode::grey_to_rgb, frame.view, &img), Err::Ok);
    const ImageSaveOptions o = options(ImageFormat::ppm);
    // The field count passed is 3, that of the converted image, not the 1 of the original frame.
    // With three channels per file this makes a single block and so a single file.
    ASSERT_EQ(saveFrameImages(d.dir(), 0, 0, 3, img, modeChannels(ImageMode::grey_to_rgb), &o, 1, kDefault), Err::Ok);
    EXPECT_EQ(d.files(), names({"cam0_frame0_field0.ppm"}));
    // 0.25 * 255 is 63.75, which rounds to 64, and 1.0 becomes 255.
    EXPECT_EQ(d.read("cam0_frame0_field0.ppm"), "P3\n2 1\n255\n64 64 64 255 255 255 \n");
}

// The handle borrows the real descriptor of the scratch directory. If the present flag were
// ignored, the file would land there and the final listing would show it.
TEST(SaveFrameImages, NoDirectoryWritesNothingWhateverTheOptions) {
    ScratchDir d;
    FieldImage img(1);
    const ImageSaveOptions o = options(ImageFormat::csv);
    DirHandle none;
    none.fd = d.dir().fd;  // a descriptor without the present flag is not a directory
    EXPECT_EQ(saveFrameImages(none, 0, 0, 1, img.view, {true, 1}, &o, 1, kDefault), Err::Ok);
    // An empty template and one with a slash are errors when there is a directory to write to.
    // Here they return Ok, which fixes the order: the directory is tested before the template is
    // looked at.
    EXPECT_EQ(saveFrameImages(none, 0, 0, 1, img.view, {true, 1}, &o, 1, ""), Err::Ok);
    EXPECT_EQ(saveFrameImages(none, 0, 0, 1, img.view, {true, 1}, &o, 1, "a/b"), Err::Ok);
    EXPECT_TRUE(d.files().empty());
}

// The rows also pin the order of the checks. Zero channels per file is reported even with an empty
// template, so that check comes first. An empty template passes when two fields cannot fill a
// block of three, so the template matters only once there is a file to name.
TEST(SaveFrameImages, RefusedTemplatesAndOptions) {
    struct Case {
        const char* what;
        std::uint32_t fields;
        OptU64 mode_channels;
        std::uint64_t per_image;
        // This is an owning string, unlike in the table above, because some rows generate long
        // names at run time.
        std::string format;
        // Two limits are told apart. 1025 bytes, or 1021 plus the four of ".csv", overrun the name
        // buffer and give NoSpaceLeft. 300 + 4 = 304 bytes fit it but exceed the 255 bytes of a
        // directory entry, which gives NameTooLong.
        Err err;
    } cases[] = {
        {"empty template", 1, {true, 1}, 1, "", Err::InvalidOutputNameFormat},
        {"empty template, no file would be written", 2, {}, 3, "", Err::Ok},
        {"slash", 1, {true, 1}, 1, "a/b", Err::InvalidOutputNameFormat},
        {"backslash", 1, {true, 1}, 1, "a\\b", Err::InvalidOutputNameFormat},
        {"unknown key", 1, {true, 1}, 1, "{cam}", Err::InvalidOutputNameFormat},
        {"name of 1025 bytes", 1, {true, 1}, 1, std::string(1025, 'n'), Err::NoSpaceLeft},
        {"no room for the extension", 1, {true, 1}, 1, std::string(1021, 'n'), Err::NoSpaceLeft},
        {"longer than a directory entry", 1, {true, 1}, 1, std::string(300, 'n'), Err::NameTooLong},
        {"zero channels per file", 2, {}, 0, kDefault.data(), Err::InvalidImageSaveOpts},
        {"zero channels per file, empty template", 2, {}, 0, "", Err::InvalidImageSaveOpts},
    };
    for (const Case& c : cases) {
        ScratchDir d;
        FieldImage img(c.fields);
        // per_image takes effect just in the rows without mode channels; where {true, 1} is given,
        // the mode's count replaces it.
        ImageSaveOptions o = options(ImageFormat::csv, ScaleStrategy::raw, 0, c.per_image);
        EXPECT_EQ(saveFrameImages(d.dir(), 0, 0, c.fields, img.view, c.mode_channels, &o, 1, c.format), c.err)
            << c.what;
        EXPECT_TRUE(d.files().empty()) << c.what;
    }
}

TEST(SaveFrameImages, FirstFailureEndsTheFrame) {
    // The second of four files cannot take its name (a directory holds it):
    // the first stays, the third and fourth are not attempted.
    ScratchDir d;
    // A regular file cannot be renamed over a directory, so this blocks the second name. The
    // directory must be removed again at the end of the test: ScratchDir unlinks plain files, and
    // its rmdir would fail with this one still inside.
    ASSERT_EQ(::mkdirat(d.dir().fd, "cam0_frame0_field1.csv", 0777), 0);
    FieldImage img(4);
    const ImageSaveOptions o = options(ImageFormat::csv);
    EXPECT_EQ(saveFrameImages(d.dir(), 0, 0, 4, img.view, {}, &o, 1, kDefault), Err::IsDir);
    // The second entry is the blocking directory itself, since files() lists directories too. The
    // listing also shows that the failed write left no temporary.
    EXPECT_EQ(d.files(), names({"cam0_frame0_field0.csv", "cam0_frame0_field1.csv"}));
    EXPECT_EQ(d.read("cam0_frame0_field0.csv"), "1,1\n");
    ::unlinkat(d.dir().fd, "cam0_frame0_field1.csv", AT_REMOVEDIR);
}

TEST(WriteImageFile, ReplacesAnEarlierFile) {
    ScratchDir d;
    // The old content is longer than the new, so a write that reused the file without truncating
    // it would leave a visible tail.
    d.writeRaw("x.csv", "an earlier, longer file of the same name\n");
    TestImage img(1, 1, 1, {2});
    ASSERT_EQ(writeImageFile(d.dir(), "x", img.view, 0, options(ImageFormat::csv)), Err::Ok);
    EXPECT_EQ(d.read("x.csv"), "2\n");
}

TEST(WriteImageFile, LeftoverTemporaryOfAKilledRunDoesNotBlockTheName) {
    // A run killed while writing leaves its hidden temporary behind; a later
    // process with the same id (common in containers) counts its temporaries
    // from the same start. Its writes must still succeed and leave the
    // leftovers alone.
    ScratchDir d;
    // This copies the naming of the writer's temporaries: a dot, the final name, ".tmp", the
    // process id, an underscore and a counter. If the writer's scheme changes, change this too, or
    // the test will pass without meeting a single collision.
    const std::string stem = ".img.csv.tmp" + std::to_string(::getpid()) + "_";
    // Counters 0 to 63 are occupied, so a writer that gave up at the first name already taken
    // would fail.
    for (int n = 0; n < 64; ++n) d.writeRaw(stem + std::to_string(n), "stale");
    TestImage img(1, 1, 2, {1, 2});
    // The second round replaces the img.csv of the first, so success does not depend on the final
    // name being free.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(writeImageFile(d.dir(), "img", img.view, 0, options(ImageFormat::csv)), Err::Ok) << round;
        EXPECT_EQ(d.read("img.csv"), "1,2\n");
    }
    // 64 leftovers plus img.csv: no new temporary has been added and no old one removed.
    EXPECT_EQ(d.files().size(), 65u);
    for (int n = 0; n < 64; ++n) EXPECT_EQ(d.read(stem + std::to_string(n)), "stale");
}

// A temporary named like those in the test above would be longer than the final name and so exceed
// 255 bytes. The first write therefore also covers how the writer names its temporary when the
// final name fills the limit.
TEST(WriteImageFile, LongestNameTheDirectoryHolds) {
    ScratchDir d;
    TestImage img(1, 1, 1, {1});
    const std::string name(251, 'n');  // 255 bytes with ".csv"
    ASSERT_EQ(writeImageFile(d.dir(), name, img.view, 0, options(ImageFormat::csv)), Err::Ok);
    EXPECT_EQ(d.files(), std::vector<std::string>{name + ".csv"});
    // 252 + 4 = 256 bytes, one more than a directory entry holds. The listing afterwards must be
    // unchanged.
    EXPECT_EQ(writeImageFile(d.dir(), name + "n", img.view, 0, options(ImageFormat::csv)), Err::NameTooLong);
    EXPECT_EQ(d.files(), std::vector<std::string>{name + ".csv"});
}

TEST(WriteImageFile, RefusesBadArgumentsBeforeCreatingAFile) {
    TestImage img(2, 2, 2);
    NdArray strided = img.view;
    // The rows are 2 samples wide but now start 3 apart, so they no longer follow each other
    // without a gap.
    strided.strides[1] = 3;
    NdArray flat = img.view;
    flat.ndim = 2;
    struct Case {
        const char* what;
        const NdArray* image;
        // First field of the block to write. The block must end within the two channels of img: a
        // start of 1 with two channels per file would need channel 2, which does not exist.
        std::uint64_t s;
        ImageSaveOptions opts;
        Err err;
    } cases[] = {
        {"depth 0", &img.view, 0, options(ImageFormat::csv), Err::InvalidBits},
        {"depth 17", &img.view, 0, options(ImageFormat::bmp, ScaleStrategy::raw, 17), Err::InvalidBits},
        {"depth 32", &img.view, 0, options(ImageFormat::tiff, ScaleStrategy::raw, 32), Err::InvalidBits},
        {"unknown format", &img.view, 0, options(static_cast<ImageFormat>(5)), Err::InvalidImageFormat},
        {"unknown strategy", &img.view, 0, options(ImageFormat::csv, static_cast<ScaleStrategy>(4)),
         Err::InvalidScaleStrategy},
        {"block past the channels", &img.view, 1, options(ImageFormat::csv, ScaleStrategy::raw, 0, 2), Err::Unexpected},
        {"field start past the channels", &img.view, 3, options(ImageFormat::csv), Err::Unexpected},
        {"empty block", &img.view, 0, options(ImageFormat::csv, ScaleStrategy::raw, 0, 0), Err::Unexpected},
        {"rows not contiguous", &strided, 0, options(ImageFormat::csv), Err::Unexpected},
        {"not three dimensions", &flat, 0, options(ImageFormat::csv), Err::Unexpected},
    };
    // options() takes a depth of 0 to mean "not set", so an explicit depth of 0 has to be stored
    // afterwards. This relies on the "depth 0" row staying first in the table.
    cases[0].opts.bit_depth = {true, 0};
    for (const Case& c : cases) {
        ScratchDir d;
        EXPECT_EQ(writeImageFile(d.dir(), "x", *c.image, c.s, c.opts), c.err) << c.what;
        EXPECT_TRUE(d.files().empty()) << c.what;
    }
}

// The cases exceed 32-bit fields in different ways. 65536 * 65536 one-byte samples are 2^32 bytes,
// one more than a 32-bit count can express. A bitmap width of 0x80000000 does not fit a signed
// 32-bit field. 40000 * 40000 pixels have harmless extents, but at three bytes a pixel they need
// 4.8e9 bytes, above the limit of about 4.29e9.
TEST(WriteImageFile, FormatSizeLimits) {
    // Extents are checked before anything is read, so a view without data
    // of the declared size is enough.
    struct Case {
        ImageFormat f;
        std::uint64_t h, w;
        int depth;
        Err err;
    } cases[] = {
        {ImageFormat::tiff, 65536, 65536, 8, Err::FileTooBig},
        {ImageFormat::tiff, 1, 0xffffffffull, 16, Err::FileTooBig},
        {ImageFormat::bmp, 1, 0x80000000ull, 8, Err::FileTooBig},
        {ImageFormat::bmp, 40000, 40000, 8, Err::FileTooBig},
    };
    for (const Case& c : cases) {
        ScratchDir d;
        NdArray v;
        double dummy = 0;
        // The view claims billions of samples but has one double behind it. Moving the size check
        // after the first read of samples would make this test read out of bounds.
        ASSERT_EQ(makeNdView(&dummy, {1, c.h, c.w}, &v), Err::Ok);
        EXPECT_EQ(writeImageFile(d.dir(), "big", v, 0, options(c.f, ScaleStrategy::raw, c.depth)), c.err);
        EXPECT_TRUE(d.files().empty());
    }
}

// 70000 is above 65535, the largest value of a 16-bit SHORT, so the width needs the LONG type.
TEST(WriteImageFile, WideTiffStoresLongExtents) {
    ScratchDir d;
    TestImage img(1, 1, 70000);
    ASSERT_EQ(writeImageFile(d.dir(), "wide", img.view, 0, options(ImageFormat::tiff)), Err::Ok);
    const std::string f = d.read("wide.tiff");
    // Bytes 4 to 7 of a TIFF header hold the offset of the directory. Here it follows the 8 header
    // bytes and 70000 one-byte samples.
    const std::size_t ifd = test::le32(f, 4);
    EXPECT_EQ(ifd, 8u + 70000u);
    // The directory starts with a 2-byte entry count, followed by entries of 12 bytes: tag, type,
    // count and value at offsets 0, 2, 4 and 8. The first entry thus begins at ifd + 2 with tag
    // 256, the image width, and its value lies at ifd + 10. The second begins at ifd + 14, which
    // puts its type at ifd + 16.
    EXPECT_EQ(test::le16(f, ifd + 2), 256u);
    EXPECT_EQ(test::le16(f, ifd + 4), 4u);  // LONG
    EXPECT_EQ(test::le32(f, ifd + 10), 70000u);
    EXPECT_EQ(test::le16(f, ifd + 16), 3u);  // the height still fits a SHORT
}

TEST(WriteImageFile, FailedWriteKeepsTheEarlierFile) {
    ScratchDir d;
    d.writeRaw("x.csv", "old\n");
    d.writeRaw("x.tiff", "old tiff\n");
    TestImage img(1, 100, 100);
    // Sevenths print with many digits, so the CSV text of 10000 samples goes far past the limit of
    // 1000 bytes set below. The TIFF passes it too, with at least one byte per sample.
    for (std::size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = static_cast<double>(i) / 7.0;

    // A file-size limit makes the system refuse the write as a full disk would.
    rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // Lowering just the soft limit lets an unprivileged process raise it again afterwards.
    small.rlim_cur = 1000;
    // By default SIGXFSZ ends the process. When it is ignored, the write call fails with an error
    // that the writer can report.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The results are kept and checked after the limit is lifted, so that the test's own output is
    // not subject to it.
    const Err csv = writeImageFile(d.dir(), "x", img.view, 0, options(ImageFormat::csv));
    const Err tiff = writeImageFile(d.dir(), "x", img.view, 0, options(ImageFormat::tiff, ScaleStrategy::min_max));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(csv, Err::WriteFailed);
    EXPECT_EQ(tiff, Err::WriteFailed);
    EXPECT_EQ(d.files(), names({"x.csv", "x.tiff"}));  // no temporary left behind
    EXPECT_EQ(d.read("x.csv"), "old\n");
    EXPECT_EQ(d.read("x.tiff"), "old tiff\n");
}

TEST(WriteImageFile, CreationFailureNamesTheSystemError) {
    ScratchDir d;
    TestImage img(1, 1, 1);
    // The directory is removed while open: nothing can be created in it.
    ASSERT_EQ(::mkdirat(d.dir().fd, "gone", 0777), 0);
    DirHandle gone;
    // The handle must be opened before the directory is removed. The descriptor stays valid, but
    // creating an entry through it then fails with "no such file", reported as FileNotFound.
    ASSERT_EQ(openDir(d.file("gone").c_str(), &gone), Err::Ok);
    ASSERT_EQ(::unlinkat(d.dir().fd, "gone", AT_REMOVEDIR), 0);
    EXPECT_EQ(writeImageFile(gone, "x", img.view, 0, options(ImageFormat::bmp)), Err::FileNotFound);
    // ScratchDir closes its own handle and knows nothing of this one.
    closeDir(gone);
    EXPECT_TRUE(d.files().empty());
}

TEST(WriteImageFile, ReadOnlyDirectoryIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the superuser";
    ScratchDir d;
    d.writeRaw("x.ppm", "old\n");
    // Without write permission no entry can be created in the directory. The existing x.ppm stays
    // writable itself, so AccessDenied shows that the writer needs a new entry rather than opening
    // the old file.
    ASSERT_EQ(::chmod(d.path().c_str(), 0555), 0);
    TestImage img(1, 1, 1);
    EXPECT_EQ(writeImageFile(d.dir(), "x", img.view, 0, options(ImageFormat::ppm)), Err::AccessDenied);
    // Write permission has to return before the test ends, or the ScratchDir destructor could not
    // delete the file.
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    EXPECT_EQ(d.read("x.ppm"), "old\n");
}

}  // namespace
}  // namespace kavri
