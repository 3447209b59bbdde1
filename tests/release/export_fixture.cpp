// A module whose export table the export check must refuse: a registry-family function that
// lost its extern "C", beside a plain one.
extern "C" __declspec(dllexport) int mxRegFixtureOpen() { return 1; }
__declspec(dllexport) int mxRegFixtureDecorated(int value) { return value; }
extern "C" __declspec(dllexport) int fixtureAdded() { return 2; }
