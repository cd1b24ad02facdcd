// A class that another module uses, for renaming across files and imports.
export class Registry {
  /** @param {string} name */
  add(name) {
    return name.length;
  }
}
