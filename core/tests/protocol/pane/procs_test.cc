// A pane's process report: process entries, ports, the adjacently tagged port probe and the
// pane context.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "protocol/pane/procs.h"
#include "record_cases.h"

namespace wexo::protocol {
namespace {

// Checks the process report in both directions with rows of a function, an input and the expected
// text: rows with dec expect debug text or an error, and rows with again expect the JSON that is
// written back. The probe gets the most attention, because its state and its detail are separate
// members that may come in either order. A detail can therefore be read before it is known whether
// the state allows one. Two further tests cover a detail that the state refuses and the order of
// written members.
const std::vector<RecordCase> kProcs = {
    {again<PaneProcs>, R"({"procs":[],"ports":[]})", R"({"procs":[],"ports":[],"probe":{"state":"ok"}})"},
    {dec<PaneProcs>, R"({"procs":[],"context":null,"ports":[]})",
     "PaneProcs { procs: [], ports: [], probe: Ok, context: None }"},
    {dec<PaneProcs>, R"({"procs":[]})", "error: missing field `ports`"},
    {dec<PaneProcs>, "{}", "error: missing field `procs`"},
    {dec<PaneProcs>, R"({"procs":[],"ports":[],"probe":null})",
     "error: invalid type: null, expected adjacently tagged enum PortProbe"},
    {dec<PaneProcs>, R"([[],[]])", "PaneProcs { procs: [], ports: [], probe: Ok, context: None }"},
    {dec<PaneProcs>, R"([[]])", "error: invalid length 1, expected struct PaneProcs with 4 elements"},
    {dec<PortProbe>, R"({"state":"restricted"})", "Restricted"},
    {dec<PortProbe>, R"({"detail":"no /proc","state":"unavailable"})", R"(Unavailable("no /proc"))"},
    {again<PortProbe>, R"({"detail":"no /proc","state":{"unavailable":null}})",
     R"({"state":"unavailable","detail":"no /proc"})"},
    {dec<PortProbe>, R"({"state":"unavailable"})", "error: missing field `detail`"},
    {dec<PortProbe>, R"({"state":"ok","detail":"x"})", "error: invalid type: string \"x\""},
    {dec<PortProbe>, R"({"state":"ok","detail":null})", "Ok"},
    {dec<PortProbe>, R"({"detail":null})", "error: missing field `state`"},
    {dec<PortProbe>, R"({"state":"ok","state":"ok"})", "error: duplicate field `state`"},
    {dec<PortProbe>, R"({"state":"Ok"})",
     "error: unknown variant `Ok`, expected one of `ok`, `restricted`, `unavailable`"},
    {dec<PortProbe>, R"(["unavailable","why"])", R"(Unavailable("why"))"},
    {dec<PortProbe>, R"(["ok"])", "error: invalid length 1, expected adjacently tagged enum PortProbe"},
    {again<ProcEntry>, R"({"pid":1,"name":"sh","depth":0,"rss":null})",
     R"({"pid":1,"name":"sh","depth":0,"foreground":false})"},
    {again<ProcEntry>, R"([1,"sh",2])", R"({"pid":1,"name":"sh","depth":2,"foreground":false})"},
    {again<ProcEntry>, R"([1,"sh",2,true,5,6,7])",
     R"({"pid":1,"name":"sh","depth":2,"foreground":true,"rss":5,"cpu_ns":6,"started":7})"},
    {dec<ProcEntry>, R"([1,"sh"])", "error: invalid length 2, expected struct ProcEntry with 7 elements"},
    {dec<ProcEntry>, R"({"pid":1,"name":"sh","depth":256})", "error: invalid value: integer `256`, expected u8"},
    {dec<ProcEntry>, R"({"pid":1,"name":"sh","depth":1,"foreground":null})",
     "error: invalid type: null, expected a boolean"},
    {again<PortEntry>, R"({"port":80,"pid":1,"name":"nginx"})", R"({"port":80,"pid":1,"name":"nginx","addr":""})"},
    {dec<PaneContext>, R"({"local_pty":true,"at_prompt":null})", "error: missing field `remote_prompt_seen`"},
    {again<PaneContext>, R"({"local_pty":true,"at_prompt":null,"remote_prompt_seen":false})",
     R"({"local_pty":true,"remote_prompt_seen":false})"},
    {again<PaneContext>,
     R"([{"kind":"native-ssh","argv":[],"target":"h"},false,true,true,false])",
     R"({"remote":{"kind":"native-ssh","argv":[],"target":"h"},"local_pty":false,"at_prompt":true,)"
     R"("remote_prompt_seen":true,"bracketed_paste":false})"},
    {dec<PaneContext>, R"([null,false,null])",
     "error: invalid length 3, expected struct PaneContext with 5 elements"},
    {dec<RemoteContext>, R"({"kind":{"wsl":null},"argv":["wsl"],"target":"Ubuntu"})",
     R"(RemoteContext { kind: Wsl, argv: ["wsl"], target: "Ubuntu" })"},
    {dec<RemoteContext>, R"({"kind":"mosh","argv":[],"target":"h"})",
     "error: unknown variant `mosh`, expected one of `ssh`, `native-ssh`, `wsl`"},
    {dec<RemoteContext>, R"({"kind":"ssh","argv":[]})", "error: missing field `target`"},
    {dec<RemoteContext>, R"(["ssh",[]])", "error: invalid length 2, expected struct RemoteContext with 3 elements"},
    {dec<std::optional<RemoteContext>>, "null", "None"},
    {dec<std::optional<RemoteContext>>, "{}", "error: missing field `kind`"},
};

// The rows also show how absent values are written. An optional member without a value is left
// out, so a null rss disappears, while a plain member is written with its default, as foreground
// and addr are. An array can stop early too: a ProcEntry needs its first three elements and takes
// up to seven.
TEST(ProcessReport, ReadWriteAndRefusals) { run(kProcs); }

// A state without data refuses a detail other than null by naming its own variant, in every form
// and wherever the detail stands.
TEST(ProcessReport, UnitStateRefusesADetailByNamingItsVariant) {
  // The first text is the name on the wire and the second is the variant's name, which the debug
  // text and the error use.
  const std::vector<std::pair<std::string, std::string>> states = {{"ok", "Ok"}, {"restricted", "Restricted"}};
  for (const auto& [state, variant] : states) {
    const std::string s = "\"" + state + "\"";
    // The forms vary three things: whether the state or the detail comes first, whether the state
    // is a plain name or an object like {"ok":null}, and whether the probe is an object or an
    // array. They are built inside the loop because their input contains the state's name.
    struct Form {
      // A plain function pointer, so that one list can hold both readers, dec and dec_value, and
      // put them to the same test.
      std::string (*fn)(std::string_view);
      std::string in;
      std::string refused;  // the value that the detail holds
    } forms[] = {
        {dec<PortProbe>, R"({"state":)" + s + R"(,"detail":"x"})", "string \"x\""},
        {dec<PortProbe>, R"({"detail":"x","state":)" + s + "}", "string \"x\""},
        {dec<PortProbe>, R"({"state":{)" + s + R"(:null},"detail":1})", "integer `1`"},
        {dec<PortProbe>, R"({"detail":[],"state":{)" + s + ":null}}", "sequence"},
        {dec<PortProbe>, "[" + s + R"(,"x"])", "string \"x\""},
        {dec<PortProbe>, "[" + s + R"(,{}])", "map"},
        {dec_value<PortProbe>, R"({"state":)" + s + R"(,"detail":"x"})", "string \"x\""},
        {dec_value<PortProbe>, R"({"detail":true,"state":)" + s + "}", "boolean `true`"},
        {dec_value<PortProbe>, "[" + s + R"(,"x"])", "string \"x\""},
        {dec_value<PortProbe>, "[" + s + ",1]", "integer `1`"},
    };
    for (const Form& f : forms) {
      SCOPED_TRACE(f.in);
      const std::string got = f.fn(f.in);
      // Names both the value that was found and the variant that refused it. For state ok and
      // detail 1 the text is: error: invalid type: integer `1`, expected unit variant
      // PortProbe::Ok.
      const std::string want = "error: invalid type: " + f.refused + ", expected unit variant PortProbe::" + variant;
      // This has to stop the test on failure, because the substr call below throws if the text is
      // shorter than the expected beginning.
      ASSERT_TRUE(got.starts_with(want)) << got;
      const std::string rest = got.substr(want.size());
      // A position may follow or be absent, but nothing else may. The column is left open because
      // it differs from form to form.
      EXPECT_TRUE(rest.empty() || rest.starts_with(" at line 1 column ")) << got;
    }
    // Null is no detail at all.
    EXPECT_EQ(dec<PortProbe>(R"({"state":)" + s + R"(,"detail":null})"), variant);
    // The null is written out because the array form needs both elements: ["ok"] alone is refused
    // for its length in the table above.
    EXPECT_EQ(dec_value<PortProbe>("[" + s + ",null]"), variant);
  }
}

// The input gives its members in a different order from the expected text, context first and procs
// last, so the output order cannot simply be copied from the input.
TEST(ProcessReport, WritesAJsonValueInDeclarationOrder) {
  auto procs = json::from_str<PaneProcs>(
      R"({"context":{"remote_prompt_seen":true,"local_pty":true},"probe":{"state":"restricted"},)"
      R"("ports":[],"procs":[{"pid":1,"name":"sh","depth":0,"cpu_ns":3}]})");
  ASSERT_TRUE(procs) << procs.error().to_string();
  // Goes through a json value instead of writing the text directly, which shows that the value
  // keeps its members in the order they were added. The rss, started, at_prompt and
  // bracketed_paste members were not given and stay out of the text.
  EXPECT_EQ(json::to_string(json::to_value(*procs)),
            R"({"procs":[{"pid":1,"name":"sh","depth":0,"foreground":false,"cpu_ns":3}],"ports":[],)"
            R"("probe":{"state":"restricted"},"context":{"local_pty":true,"remote_prompt_seen":true}})");
}


}  // namespace
}  // namespace wexo::protocol
