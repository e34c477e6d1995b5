// Hooks: functions a page part calls that a part importing it fills at start-up (the part cannot
// import its filler without an import circle). Every member names the file that fills it, so a
// reader following a call knows where it goes; its stand-in answers until then.
// web/test/hooks.dom.test.js fails when start-up leaves a member unfilled.

const made = [];

// A member of a hook object: filled by `file`, answered by `standIn` until then.
export function filledBy(file, standIn) {
  return { hookFilledBy: file, standIn };
}

// A hook object of the part `owner`. Members made with filledBy are hooks; any other member is
// the owner's own and never filled.
export function hooks(owner, members) {
  const object = {};
  const fillers = {};
  for (const [name, member] of Object.entries(members)) {
    const hook = member && typeof member === "object" && "hookFilledBy" in member;
    object[name] = hook ? member.standIn : member;
    if (hook) fillers[name] = member.hookFilledBy;
  }
  made.push({ owner, object, fillers, filled: new Set(), strays: new Set() });
  return object;
}

// Fills members of a hook object; called at import by the file each member names.
export function fill(object, more) {
  const entry = made.find((e) => e.object === object);
  for (const name of Object.keys(more)) {
    if (entry && Object.hasOwn(entry.fillers, name)) entry.filled.add(name);
    else if (entry) entry.strays.add(name);
  }
  Object.assign(object, more);
}

// What start-up left undone: members still on their stand-in, and fills of members that are not hooks.
export function hookFaults() {
  const faults = [];
  for (const { owner, fillers, filled, strays } of made) {
    for (const [name, file] of Object.entries(fillers))
      if (!filled.has(name)) faults.push(`${owner}: ${name} is not filled (by ${file})`);
    for (const name of strays) faults.push(`${owner}: ${name} is filled but is no hook`);
  }
  return faults;
}

// How many hook objects the page made.
export const hookCount = () => made.length;
