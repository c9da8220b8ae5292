// What the run command and its control mode share as commands a person
// types: reading the command line, the files it names, and ending on
// SIGINT or SIGTERM after removing what the run made.
import { accessSync, constants, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

// → {values, positionals} of `args`; throws an Error whose message is the one
// line to show (parseArgs' advice about "--" does not apply to these commands).
export function parseCommandLine(args, options) {
  try {
    return parseArgs({ args, options, allowPositionals: true });
  } catch (error) {
    if (error.code !== 'ERR_PARSE_ARGS_UNKNOWN_OPTION') throw error;
    throw new Error(`Unknown option '${/'([^']*)'/.exec(error.message)?.[1] ?? error.message}'`);
  }
}

// Why a file system call failed, in words.
function whyNot(error) {
  switch (error.code) {
    case 'ENOENT': return 'there is no such file or folder';
    case 'EISDIR': return 'it is a folder';
    case 'ENOTDIR': return 'a part of its path is not a folder';
    case 'EACCES': case 'EPERM': return 'permission denied';
    default: return error.message;
  }
}

// The text of `file`; throws "cannot read WHAT FILE: why" when it cannot be read.
export function readTextFile(file, what) {
  try {
    return readFileSync(file, 'utf8');
  } catch (error) {
    throw new Error(`cannot read ${what} ${file}: ${whyNot(error)}`);
  }
}

// Throws "cannot write WHAT to FILE: why" unless FILE can be written: it is
// not a folder, and its folder exists and may be written to.
export function checkWritable(file, what) {
  const fail = (why) => {
    throw new Error(`cannot write ${what} to ${file}: ${why}`);
  };
  const folder = path.dirname(path.resolve(file));
  let stat;
  try {
    stat = statSync(folder);
  } catch (error) {
    fail(error.code === 'ENOENT' ? `the folder ${folder} does not exist` : whyNot(error));
  }
  if (!stat.isDirectory()) fail(`${folder} is not a folder`);
  if (statSync(file, { throwIfNoEntry: false })?.isDirectory()) fail('it is a folder');
  try {
    accessSync(folder, constants.W_OK);
  } catch (error) {
    fail(whyNot(error));
  }
}

// Throws "cannot use WHAT FOLDER: why" unless FOLDER is a folder.
export function checkFolder(folder, what) {
  let stat;
  try {
    stat = statSync(folder);
  } catch (error) {
    throw new Error(`cannot use ${what} ${folder}: ${whyNot(error)}`);
  }
  if (!stat.isDirectory()) throw new Error(`cannot use ${what} ${folder}: it is not a folder`);
}

// An abort controller that aborts, with the signal's name as its reason, at
// the first of SIGINT and SIGTERM: what the run made is removed before the
// process ends.
export function interruptController() {
  const interrupt = new AbortController();
  for (const name of ['SIGINT', 'SIGTERM']) process.once(name, () => interrupt.abort(name));
  return interrupt;
}

// Ends the process by `signal` itself, so that a shell reports it as it does
// (130 for SIGINT, 143 for SIGTERM); the status returned is for a process
// that outlived it.
export function endBy(signal) {
  process.removeAllListeners(signal);
  process.kill(process.pid, signal);
  return 2;
}
