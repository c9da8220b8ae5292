// Public suffixes ("com", "co.uk", "github.io"): names under which anyone may
// register their own, so a cookie that names one as its domain would reach
// every site under it. The rules are the Public Suffix List as the pinned
// psl package ships it (ICANN and private sections), read once when the
// bundle is evaluated into the snapshot and kept as ranges of the realm's
// shared text (one copy a process, not a session): "\n" before and
// after every rule, internationalised names in their ASCII form, as URL
// hosts have them. A lookup is a search of such a text: one of the long one
// (about 60 us) and a few of the short ones of wildcard and exception rules
// per cookie that names a domain.
//
//   isPublicSuffix(domain) → true when `domain` (lower-case, ASCII, no
//     leading dot) is itself a public suffix.

// The package exports only its parser, which runs on live built-ins; its
// data file is plain ES module data.
import PSL_RULES from '../../../../../../node_modules/psl/data/rules.js';
import punycode from 'punycode/punycode.js';
import { StringPrototypeIndexOf, StringPrototypeSlice, keepShared, sharedText } from '#primordials';

// Evaluated before any script runs: the live built-ins are still the realm's
// own. The texts go into the shared text, which no session keeps a copy of.
// eslint-disable-next-line zv/captured-builtins -- called only while the module is evaluated, before any script
const rulesText = (rules) => keepShared(`\n${rules.map((rule) => punycode.toASCII(rule)).join('\n')}\n`);
const NAMES = rulesText(PSL_RULES.filter((rule) => rule[0] !== '*' && rule[0] !== '!'));
const WILDCARDS = rulesText(PSL_RULES.filter((rule) => rule[0] === '*'));
const EXCEPTIONS = rulesText(PSL_RULES.filter((rule) => rule[0] === '!'));

const listed = (rules, rule) => StringPrototypeIndexOf(sharedText(rules), `\n${rule}\n`) >= 0;

export function isPublicSuffix(domain) {
  const dot = StringPrototypeIndexOf(domain, '.');
  // The list's default rule: every top-level name.
  if (dot < 0) return true;
  // An exception rule ("!www.ck") for the domain or a parent of it puts the
  // domain under a name that can be registered.
  for (let name = domain, at = dot; ; at = StringPrototypeIndexOf(name, '.')) {
    if (listed(EXCEPTIONS, `!${name}`)) return false;
    if (at < 0) break;
    name = StringPrototypeSlice(name, at + 1);
  }
  return listed(WILDCARDS, `*.${StringPrototypeSlice(domain, dot + 1)}`) || listed(NAMES, domain);
}
