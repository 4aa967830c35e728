/*
 * Checks the element grid and its CSV summary. SystemGrid gives a header row plus one twelve-cell
 * row per element, and takes a callback that names link-term codes. SystemSummaryCsv writes the
 * file name, the description and then that grid, one CRLF-ended line each.
 */
#include "app/system_grid.h"
#include "model/builders.h"
#include "model/system.h"

#include <cstring>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

int Add(TSystem& s, std::unique_ptr<TElement> e) {
  return s.AddElement(e);
}

TEST(SystemGrid, RowsOfEveryKind) {
  TSystem s;
  Add(s, MakeSource(1, 1, 1, 3));
  std::strcpy(s.ElementAt(0)->sys.SysDescr, "proton beam");
  Add(s, MakeSlit(0.2, 25, 30.25));
  Add(s, MakeTube(1.0, 0.5, 4, 2));
  auto q = MakeMultipole(1.2, 2, 0, 5, 0.3, 0.05, 0.03);
  q->strength = 15.5;
  // deltaR fills the alpha, beta and rho cells and deltaP fills dX, dY and dZ, so row 4 shows 0,
  // 0, 1.5 and then -2, 0, 0.
  q->deltaR[2] = 1.5;
  q->deltaP[0] = -2;
  Add(s, std::move(q));
  auto link = std::make_unique<TElement>();
  link->SetKind(kKindLink);
  link->data.v[10] = 0.25;
  link->data.v[11] = 2;
  link->SetLinkTerm(0, {7, 4, 3, 1.5});
  link->SetLinkTerm(1, {7, 12, 1, 0.125});
  Add(s, std::move(link));
  // Code 7 names its terms EXC, with the second field padded to two digits: {7, 4, ...} shows as
  // EXC04.
  const auto rows =
      SystemGrid(s, [](int code) { return code == 7 ? std::string("EXC") : std::string("?"); });
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (GridRow{"", "Code", "Descr", "Z", "kVal", "Exc", "alpha", "beta", "rho", "dX",
                              "dY", "dZ"}));
  EXPECT_EQ(rows[1], (GridRow{"1", "SOU1", "proton beam", "3.000000 MeV", "A=1", "Q=1", "0.0000",
                              "0.0000", "0.0000", "0.0000", "0.0000", "0.0000"}));
  EXPECT_EQ(rows[2], (GridRow{"2", "SL2", "", "0.200000", "dx=25.0um", "dy=30.2um", "", "", "", "",
                              "", ""}));
  EXPECT_EQ(rows[3], (GridRow{"3", "TUBE3", "", "1.000000", "dx=4.000mm", "dy=2.000mm", "l=0.500m",
                              "", "", "", "", ""}));
  EXPECT_EQ(rows[4], (GridRow{"4", "MQU4", "", "1.200000", "15.50000000", "0.30000000", "0.0000",
                              "0.0000", "1.5000", "-2.0000", "0.0000", "0.0000"}));
  // A link row is filled from the left with its non-empty texts.
  EXPECT_EQ(rows[5], (GridRow{"5", "LNK5", "v = 0.250000", "rRel = 2.000%", "EXC04 * 1.5",
                              "EXC12 + .125", "", "", "", "", "", ""}));
}

TEST(SystemGrid, SummaryFileQuotesCellsAsNeeded) {
  TSystem s;
  s.SetFilename("/data/a b.pvsx");
  s.SetDescription("Test, \"quoted\"");
  Add(s, MakeSource(1, 1, 1, 3));
  // Grid cells holding a space are quoted, as the energy is; the file name and description lines
  // are written unquoted.
  const std::string csv = SystemSummaryCsv(s);
  EXPECT_EQ(csv, "/data/a b.pvsx\r\n"
                 "Test, \"quoted\"\r\n"
                 ",Code,Descr,Z,kVal,Exc,alpha,beta,rho,dX,dY,dZ\r\n"
                 "1,SOU1,,\"3.000000 MeV\",A=1,Q=1,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000\r\n");
  TSystem empty;
  // An empty system still gives blank name and description lines and one row of twelve empty
  // cells.
  EXPECT_EQ(SystemSummaryCsv(empty),
            "\r\n\r\n,Code,Descr,Z,kVal,Exc,alpha,beta,rho,dX,dY,dZ\r\n,,,,,,,,,,,\r\n");
  std::strcpy(s.ElementAt(0)->sys.SysDescr, "say \"hi\"");
  // A quote inside a cell is doubled, and the cell is wrapped in quotes.
  EXPECT_NE(SystemSummaryCsv(s).find(",\"say \"\"hi\"\"\","), std::string::npos);
}

} // namespace
} // namespace pelmora
