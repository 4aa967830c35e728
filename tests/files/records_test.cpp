/*
 * Writes multipole elements to the binary element file and checks the exact byte layout, then
 * reads them back through the current and two older layouts, and feeds in damaged files. The
 * raw-byte helpers let each test look at offsets directly instead of trusting the reader. Sample
 * builds one element whose fields all differ, so a field read from the wrong offset shows up. The
 * last test checks the sizes and some offsets of the optimisation, fit and ray-plot records.
 */
#include "files/records.h"
#include "model/builders.h"
#include "support/support.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

// Opens in binary mode so the bytes come back exactly as written, with no newline translation.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads little-endian, lowest byte first. For example, the bytes 01 00 0F 0F at offset 0 give
// 0x0F0F0001, which is the version word checked below.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// Builds the 64-bit pattern in little-endian order and copies it into a double with memcpy, which
// avoids type-punning through a pointer cast.
double F64At(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i)
    bits |= std::uint64_t(b[at + std::size_t(i)]) << (8 * i);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// A quadrupole element with every design and component field set to a distinct value.
std::unique_ptr<TElement> Sample() {
  auto e = MakeMultipole(0.75, 2, 0, 6.5, 0.4, 0.05, 0.03);
  std::strcpy(e->data.Filename, "quad.pvex");
  std::strcpy(e->data.Descr, "Triplet lens 1");
  std::strcpy(e->data.ExtraFilename, "none.apf");
  e->data.DesignLength = 0.1;
  for (int i = 0; i < 3; ++i) {
    e->data.deltaT[i] = 0.1 * (i + 1);
    e->data.deltaA[i] = -0.2 * (i + 1);
  }
  for (int i = 0; i < 24; ++i)
    e->data.v[i] = 1.5 * i;
  // Multipole(0) is the component that MakeMultipole created; the two-component tests below rely
  // on its changed rho, deltaT[1], effl and ffCoeff.
  TMultipole* m = e->Multipole(0);
  m->deltaT[1] = 3.25;
  m->rho = 12.5;
  m->effl = 0.101;
  for (int i = 0; i < 14; ++i)
    m->ffCoeff[i] = 0.01 * (i + 1);
  // The copy keeps the first component's values, so only order, MagElec, ampl and symm tell the
  // second one apart.
  TMultipole second = *m;
  second.order = 6;
  second.MagElec = 1;
  second.ampl = -0.02;
  second.symm = false;
  (void)e->AddMultipole(&second);
  return e;
}

void ExpectSameDesign(const DesignRecord& a, const DesignRecord& b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_STREQ(a.Filename, b.Filename);
  EXPECT_STREQ(a.Descr, b.Descr);
  EXPECT_EQ(a.ElType, b.ElType);
  EXPECT_EQ(a.ElMask, b.ElMask);
  EXPECT_EQ(a.MagElec, b.MagElec);
  EXPECT_EQ(a.Order, b.Order);
  EXPECT_EQ(a.Radius, b.Radius);
  EXPECT_EQ(a.DesignLength, b.DesignLength);
  EXPECT_EQ(std::memcmp(a.deltaT, b.deltaT, sizeof a.deltaT), 0);
  EXPECT_EQ(std::memcmp(a.deltaA, b.deltaA, sizeof a.deltaA), 0);
  EXPECT_EQ(std::memcmp(a.v, b.v, sizeof a.v), 0);
  EXPECT_STREQ(a.ExtraFilename, b.ExtraFilename);
  EXPECT_EQ(a.nMP, b.nMP);
}

TEST(ElementFile, LayoutOfTheCurrentGeneration) {
  test::TempHome home;
  auto e = Sample();
  const std::string path = home.path() + "quad.pvex";
  ASSERT_TRUE(WriteElementFile(*e, path));
  const std::vector<std::uint8_t> b = FileBytes(path);
  // The current layout is a 760-byte design record followed by 192 bytes for each component, so
  // two components make 1144 bytes.
  ASSERT_EQ(b.size(), 760u + 192u * 2);
  EXPECT_EQ(U32At(b, 0), 0x0F0F0001u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[4]), "quad.pvex");
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[132]), "Triplet lens 1");
  // Filename takes bytes 4 to 131 and Descr bytes 132 to 211, so the integers start at 212.
  EXPECT_EQ(U32At(b, 212), 2u);  // ElType
  EXPECT_EQ(U32At(b, 216), 4u);  // ElMask
  EXPECT_EQ(U32At(b, 220), 0u);  // MagElec
  EXPECT_EQ(U32At(b, 224), 2u);  // Order
  EXPECT_EQ(U32At(b, 228), 0u);  // reserved
  EXPECT_EQ(F64At(b, 232), 6.5); // Radius
  EXPECT_EQ(F64At(b, 240), 0.1); // DesignLength
  EXPECT_EQ(F64At(b, 248), 0.0); // reserved
  // deltaT starts at 256, so deltaT[2] is at 256 + 16. deltaA follows at 280, and the 24 values of
  // v run from 304 to 495.
  EXPECT_EQ(F64At(b, 256 + 16), e->data.deltaT[2]);
  EXPECT_EQ(F64At(b, 280), -0.2);
  EXPECT_EQ(F64At(b, 304 + 8 * 23), 1.5 * 23);
  // ExtraFilename takes 256 bytes, 496 to 751, and is followed by nMP and 4 bytes of padding up to
  // 760.
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[496]), "none.apf");
  EXPECT_EQ(U32At(b, 752), 2u); // nMP
  const std::size_t c = 760;    // first component
  EXPECT_EQ(U32At(b, c), 0x0F0F0002u);
  EXPECT_EQ(U32At(b, c + 4), 2u);
  EXPECT_EQ(U32At(b, c + 8), 0u);
  // The component's version, order and MagElec take 12 bytes and 4 padding bytes follow, so ampl
  // sits at 16. After it come three deltaT values, then rho at 48 and radius at 56.
  EXPECT_EQ(F64At(b, c + 16), 1.0);  // ampl
  EXPECT_EQ(F64At(b, c + 32), 3.25); // deltaT[1]
  EXPECT_EQ(F64At(b, c + 48), 12.5); // rho
  EXPECT_EQ(F64At(b, c + 56), 6.5);  // radius
  // The 14 ffCoeff values run from c + 64 to c + 175. symm is one byte at 176, followed by
  // padding, and effl sits at 184, giving 192 bytes in all.
  EXPECT_EQ(F64At(b, c + 64), 0.01); // ffCoeff[0]: Z0 entrance
  EXPECT_EQ(F64At(b, c + 64 + 8 * 13), 0.14);
  EXPECT_EQ(b[c + 176], 1); // symm
  EXPECT_EQ(F64At(b, c + 184), 0.101);
  // The second component starts at c + 192; its order 6 and symm false are checked here.
  EXPECT_EQ(U32At(b, c + 192 + 4), 6u);
  EXPECT_EQ(b[c + 192 + 176], 0);
}

TEST(ElementFile, RoundTripKeepsEveryField) {
  test::TempHome home;
  auto e = Sample();
  const std::string path = home.path() + "quad.pvex";
  ASSERT_TRUE(WriteElementFile(*e, path));
  TElement back;
  // cen is not part of the file, so the read must leave it at 9 while it replaces the design and
  // component data.
  back.cen = 9; // the system record stays
  ASSERT_TRUE(ReadElementFile(back, path));
  EXPECT_EQ(back.cen, 9);
  ExpectSameDesign(back.data, e->data);
  ASSERT_EQ(back.MultipoleCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const TMultipole& a = *back.Multipole(i);
    const TMultipole& x = *e->Multipole(i);
    EXPECT_EQ(a.order, x.order);
    EXPECT_EQ(a.MagElec, x.MagElec);
    EXPECT_EQ(a.ampl, x.ampl);
    EXPECT_EQ(a.rho, x.rho);
    EXPECT_EQ(a.symm, x.symm);
    EXPECT_EQ(a.effl, x.effl);
    EXPECT_EQ(std::memcmp(a.ffCoeff, x.ffCoeff, sizeof a.ffCoeff), 0);
    EXPECT_EQ(std::memcmp(a.deltaT, x.deltaT, sizeof a.deltaT), 0);
  }
}

// The same element in the oldest layouts: a design record without its version word (752 bytes)
// and components without theirs (176 bytes).
std::vector<std::uint8_t> LegacyElementFile(const TElement& e) {
  // Mirrors the writer with both version words dropped. The design record comes to 128 + 80 + 16 +
  // 24 + 48 + 192 + 256 + 8 = 752 bytes, and each component comes to 176 bytes because it also has
  // no effl.
  ByteWriter w;
  const DesignRecord& d = e.data;
  w.Text(d.Filename, 128);
  w.Text(d.Descr, 80);
  w.I32(d.ElType);
  w.I32(d.ElMask);
  w.I32(d.MagElec);
  w.I32(d.Order);
  w.F64(d.Radius);
  w.F64(d.DesignLength);
  w.Zeros(8);
  w.F64s(d.deltaT, 3);
  w.F64s(d.deltaA, 3);
  w.F64s(d.v, 24);
  w.Text(d.ExtraFilename, 256);
  w.I32(e.MultipoleCount());
  w.Zeros(4);
  for (int i = 0; i < e.MultipoleCount(); ++i) {
    const TMultipole& m = *e.Multipole(i);
    w.I32(m.order);
    w.I32(m.MagElec);
    w.F64(m.ampl);
    w.F64s(m.deltaT, 3);
    w.F64(m.rho);
    w.F64(m.radius);
    w.F64s(m.ffCoeff, 14);
    w.U8(m.symm);
    w.Zeros(7);
  }
  return w.bytes();
}

TEST(ElementFile, OlderGenerationsReadToTheSameValues) {
  test::TempHome home;
  auto e = Sample();
  const std::string path = home.path() + "old.pve";
  const auto legacy = LegacyElementFile(*e);
  ASSERT_EQ(legacy.size(), 752u + 176u * 2);
  WriteBytes(path, legacy);
  TElement back;
  ASSERT_TRUE(ReadElementFile(back, path));
  // A file with no version word is read as generation 0x0F0F0000. effl is not in that layout, so
  // it comes back as 0.
  EXPECT_EQ(back.data.version, 0x0F0F0000u);
  EXPECT_STREQ(back.data.Descr, "Triplet lens 1");
  EXPECT_EQ(back.data.Radius, 6.5);
  EXPECT_EQ(std::memcmp(back.data.v, e->data.v, sizeof back.data.v), 0);
  EXPECT_EQ(std::memcmp(back.data.deltaA, e->data.deltaA, sizeof back.data.deltaA), 0);
  ASSERT_EQ(back.MultipoleCount(), 2);
  EXPECT_EQ(back.Multipole(0)->version, 0x0F0F0000u);
  EXPECT_EQ(back.Multipole(0)->effl, 0);
  EXPECT_EQ(back.Multipole(0)->rho, 12.5);
  // 112 bytes is the 14 ffCoeff doubles.
  EXPECT_EQ(std::memcmp(back.Multipole(1)->ffCoeff, e->Multipole(1)->ffCoeff, 112), 0);
  EXPECT_EQ(back.Multipole(1)->order, 6);

  // The middle generation of components: a version word 0x0F0F0001 and no effl (184 bytes).
  ByteWriter w;
  // The middle generation uses the current design record with nMP set to 1. The component is
  // written in full and then cut to its first 184 bytes, which drops effl, the last field.
  e->data.version = DesignRecord::kVersion;
  e->data.nMP = 1;
  WriteDesignRecord(w, *e);
  TMultipole m = *e->Multipole(0);
  m.version = 0x0F0F0001;
  ByteWriter c;
  WriteComponentRecord(c, m);
  std::vector<std::uint8_t> bytes = w.bytes();
  bytes.insert(bytes.end(), c.bytes().begin(), c.bytes().begin() + 184);
  WriteBytes(path, bytes);
  ASSERT_TRUE(ReadElementFile(back, path));
  ASSERT_EQ(back.MultipoleCount(), 1);
  EXPECT_EQ(back.Multipole(0)->version, 0x0F0F0001u);
  EXPECT_EQ(back.Multipole(0)->effl, 0);
  EXPECT_EQ(back.Multipole(0)->rho, 12.5);
}

TEST(ElementFile, TruncatedAndHostileFilesFailCleanly) {
  test::TempHome home;
  auto e = Sample();
  const std::string path = home.path() + "cut.pvex";
  ASSERT_TRUE(WriteElementFile(*e, path));
  std::vector<std::uint8_t> b = FileBytes(path);
  // Ends in the middle of the second component: refused, and the element is left as it was.
  WriteBytes(path, std::vector<std::uint8_t>(b.begin(), b.begin() + 760 + 192 + 100));
  TElement back;
  std::strcpy(back.data.Descr, "before");
  std::string error;
  EXPECT_FALSE(ReadElementFile(back, path, &error));
  // A failed read must leave the element untouched: it still has no components and keeps Descr
  // "before".
  EXPECT_EQ(back.MultipoleCount(), 0);
  EXPECT_STREQ(back.data.Descr, "before");
  EXPECT_NE(error.find("component record 2 is truncated"), std::string::npos) << error;
  // Numbers that are not finite, in the design record or a component: refused by name.
  {
    auto nan = Sample();
    nan->data.Radius = std::nan("");
    ASSERT_TRUE(WriteElementFile(*nan, path));
    EXPECT_FALSE(ReadElementFile(back, path, &error));
    EXPECT_NE(error.find("Radius is not a finite number"), std::string::npos) << error;
    auto inf = Sample();
    inf->Multipole(1)->ffCoeff[5] = -INFINITY;
    ASSERT_TRUE(WriteElementFile(*inf, path));
    EXPECT_FALSE(ReadElementFile(back, path, &error));
    EXPECT_NE(error.find("component 2: ffCoeff[5] is not a finite number"), std::string::npos)
        << error;
    // After both non-finite refusals the element still has the Descr it had before either read.
    EXPECT_STREQ(back.data.Descr, "before");
  }
  // Shorter than a design record.
  WriteBytes(path, std::vector<std::uint8_t>(b.begin(), b.begin() + 700));
  EXPECT_FALSE(ReadElementFile(back, path, &error));
  // No components.
  e->ClearMultipoles();
  ASSERT_TRUE(WriteElementFile(*e, path));
  ASSERT_TRUE(ReadElementFile(back, path));
  EXPECT_EQ(back.MultipoleCount(), 0);
  EXPECT_FALSE(ReadElementFile(back, home.path() + "missing.pvex", &error));

  // Kind values out of range are refused.
  struct Case {
    // Each case writes value little-endian over the four bytes at offset. Read as signed,
    // 0xFFFFFFFE is -2 and 0x80000000 is -2147483648, as the expected messages show.
    std::size_t offset;
    std::uint32_t value;
    const char* what;
  } cases[] = {
      {212, 7, "element kind 7"},
      {212, 0xFFFFFFFE, "element kind -2"},
      {220, 2, "field type 2"},
      {224, 0, "multipole order 0"},
      {224, 7, "multipole order 7"},
      {752, 100000, "component count 100000"},
      {752, 0x80000000u, "component count -2147483648"},
      {760 + 4, 9, "order 9"},
      {760 + 8, 3, "field type 3"},
  };
  auto full = Sample();
  ASSERT_TRUE(WriteElementFile(*full, path));
  b = FileBytes(path);
  for (const Case& c : cases) {
    // Each case starts again from the valid bytes, so only one field is bad at a time.
    std::vector<std::uint8_t> bad = b;
    for (int i = 0; i < 4; ++i)
      bad[c.offset + std::size_t(i)] = std::uint8_t(c.value >> (8 * i));
    WriteBytes(path, bad);
    EXPECT_FALSE(ReadElementFile(back, path, &error)) << c.what;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
  }
  // Text without a terminator is cut within its field.
  std::vector<std::uint8_t> noEnd = b;
  // Fills all 80 bytes of Descr with no terminator. The reader keeps 79 characters so that a
  // terminator still fits in the field.
  std::memset(&noEnd[132], 'A', 80);
  WriteBytes(path, noEnd);
  ASSERT_TRUE(ReadElementFile(back, path));
  EXPECT_EQ(std::strlen(back.data.Descr), 79u);
}

TEST(SetUpRecords, SizesAndOffsets) {
  OptimRun o;
  std::strcpy(o.descr, "opt");
  o.nUsed = 3;
  o.screenNo = 7;
  // Each params entry takes 24 bytes, so params[2] sits at 320 + 48. Its first value is at +0, its
  // third value, read back as last, is at +8, and the double is at +16.
  o.params[2] = {5, 3, 4, 1, 0.25};
  o.Selection = 1;
  o.diam = 12.5;
  ByteWriter w;
  WriteOptimRun(w, o);
  const auto& ob = w.bytes();
  ASSERT_EQ(ob.size(), kOptimRunSize);
  EXPECT_EQ(U32At(ob, 256), 3u);
  EXPECT_EQ(U32At(ob, 264), 7u);
  EXPECT_EQ(U32At(ob, 320 + 48), 5u);
  EXPECT_EQ(U32At(ob, 320 + 48 + 8), 4u);
  EXPECT_EQ(F64At(ob, 320 + 48 + 16), 0.25);
  EXPECT_EQ(U32At(ob, 560), 1u);
  EXPECT_EQ(F64At(ob, 576), 12.5);
  ByteReader r(ob.data(), ob.size());
  OptimRun back;
  ASSERT_TRUE(ReadOptimRun(r, back));
  EXPECT_EQ(back.params[2].last, 4);
  EXPECT_EQ(back.diam, 12.5);

  GenFitRun g;
  g.nVar = 2;
  g.var[1].pas = {39, 1, 1, 0, 0};
  // The two counts packed into one word, (3 << 16) | 5, must be written and read back as a single
  // 32-bit value.
  g.var[1].nRays = (3 << 16) | 5;
  g.var[1].mean = 0.5;
  g.initVal[9] = 11;
  g.screenNo = 6;
  ByteWriter gw;
  WriteGenFitRun(gw, g);
  const auto& gb = gw.bytes();
  ASSERT_EQ(gb.size(), kGenFitRunSize);
  EXPECT_EQ(U32At(gb, 260), 2u);
  // var entries are 48 bytes each, starting at 264, with pas first, nRays at +24 and mean at +32.
  EXPECT_EQ(U32At(gb, 264 + 48), 39u);
  EXPECT_EQ(U32At(gb, 264 + 48 + 24), std::uint32_t((3 << 16) | 5));
  EXPECT_EQ(F64At(gb, 264 + 48 + 32), 0.5);
  // initVal holds 4-byte integers from offset 744, so initVal[9] is at 744 + 36.
  EXPECT_EQ(U32At(gb, 744 + 36), 11u);
  EXPECT_EQ(U32At(gb, 824), 6u);
  ByteReader gr(gb.data(), gb.size());
  GenFitRun gback;
  ASSERT_TRUE(ReadGenFitRun(gr, gback));
  EXPECT_EQ(gback.var[1].nRays, g.var[1].nRays);
  EXPECT_EQ(gback.screenNo, 6);

  ByteWriter pw;
  WriteRayPlotConfig(pw, DefaultRayPlotConfig());
  ASSERT_EQ(pw.size(), kRayPlotConfigSize);
  // Checks values from DefaultRayPlotConfig at fixed offsets: a 32-bit word at 12, a byte at 52
  // and a double at 56.
  EXPECT_EQ(U32At(pw.bytes(), 12), 0x00FFFFu);
  EXPECT_EQ(pw.bytes()[52], 1);
  EXPECT_EQ(F64At(pw.bytes(), 56), 2.0);
}

} // namespace
} // namespace pelmora
