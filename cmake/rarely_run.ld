/* Code of the C++ runtime that the agent links but does not run: locale
   facets, streams (RE2 would report errors through them; the agent turns
   that off) and the demangler of the terminate handler. Kept apart
   from the code that runs, the pages holding it are never brought into
   memory; mixed in, every one of them is. Only whole functions move (their
   static initializers stay in place), so nothing changes but addresses. */
SECTIONS
{
  .text.rarely :
  {
    *libstdc++.a:*locale*.o(.text._Z* .text.unlikely.*)
    *libstdc++.a:*_members*.o(.text._Z* .text.unlikely.*)
    *libstdc++.a:*shim_facets.o(.text._Z* .text.unlikely.*)
    *libstdc++.a:*codecvt*.o(.text._Z* .text.unlikely.*)
    *libstdc++.a:ctype*.o(.text._Z* .text.unlikely.*)
    *libstdc++.a:ios*.o(.text._Z* .text.unlikely.*)
    *libstdc++.a:*ios_failure.o(.text._Z* .text.unlikely.*)
    *libstdc++.a:*stream*.o(.text._Z* .text.unlikely.*)
    *libstdc++.a:cp-demangle.o(.text .text.*)
  }
}
INSERT AFTER .text;
