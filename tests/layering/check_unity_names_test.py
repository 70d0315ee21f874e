#!/usr/bin/python3
"""Cases for check_unity_names.py: sources compiled together, in memory."""
import unittest

import check_unity_names


def clashes(sources):
    unity = "".join('#include "%s"\n' % name for name in sources)
    return check_unity_names.clashes(unity, lambda name: sources[name])


class UnityNamesTest(unittest.TestCase):
    def test_helpers_of_one_name_with_other_parameters_clash(self):
        found = clashes({
            "a.cc": "namespace tavrin {\nnamespace {\n\nint Device(const char* cid, int type) { return type; }\n\n}  // namespace\n}  // namespace tavrin\n",
            "b.cc": "namespace tavrin {\nnamespace {\n\nint Device(const std::string& cid, int net, int os = 1) {\n  return net;\n}\n\n}  // namespace\n}  // namespace tavrin\n",
        })
        self.assertEqual(found, [("tavrin::Device", ["a.cc", "b.cc"])])

    def test_static_functions_clash_and_what_the_compiler_refuses_is_left_to_it(self):
        self.assertEqual(len(clashes({"a.cc": "static void Pump(int ms) {}\n", "b.cc": "static void Pump() {}\n"})), 1)
        for kind, text in {
            "class": "class Transport : public Base {};\n",
            "constant": "constexpr uint64_t kUs = 1000000;\n",
            "alias": "using Lock = std::lock_guard<std::mutex>;\n",
        }.items():
            with self.subTest(kind):
                source = "namespace {\n" + text + "}  // namespace\n"
                self.assertEqual(clashes({"a.cc": source, "b.cc": source}), [])

    def test_helpers_in_other_namespaces_do_not_clash(self):
        found = clashes({
            "a.cc": "namespace tavrin::testing {\nnamespace {\nstd::string Decode(const std::string& text) {}\n}  // namespace\n}  // namespace tavrin::testing\n",
            "b.cc": "namespace tavrin {\nnamespace {\nObject Decode(const std::string& bytes) {}\n}  // namespace\n}  // namespace tavrin\n",
        })
        self.assertEqual(found, [])

    def test_what_is_not_file_local_or_not_a_definition_passes(self):
        found = clashes({
            "a.cc": "namespace tavrin {\n\nvoid Shared(int);\n\nTEST(A, Runs) {\n  Run(1);\n}\n\nclass Fixture {\n  void SetUp() override {}\n};\n}  // namespace tavrin\n",
            "b.cc": "namespace tavrin {\nnamespace {\n\nvoid Helper() {\n  Run(2);\n  void SetUp();\n}\n\n}  // namespace\n\nTEST(B, Runs) {\n  Helper();\n}\n}  // namespace tavrin\n",
        })
        self.assertEqual(found, [])

    def test_a_name_left_after_its_namespace_closes_is_not_file_local(self):
        found = clashes({
            "a.cc": "namespace {\nint Local() { return 1; }\n}  // namespace\nclass Fixture {};\n",
            "b.cc": "namespace {\nint Other() { return 2; }\n}  // namespace\nclass Fixture {};\n",
        })
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
