// The shell's build identity, kept in the library so that the program and the tests agree.
namespace whirlex {
extern const char* const kWhirlexBuildName = "Whirlex";
}  // namespace whirlex
