// What the logged-in manager may see of endpoints and groups, kept fresh by
// the server's listings and its connect and disconnect pushes.

export class Directory {
  constructor() {
    this.clear();
  }

  clear() {
    this.endpoints = new Map();
    this.groups = [];
  }

  // "response-query-endpoints": the whole list, or null for none.
  setEndpoints(list) {
    this.endpoints = new Map((list ?? []).map((e) => [e.devId, { ...e }]));
  }

  // "response-query-groups"; "members" is missing for an empty group.
  setGroups(list) {
    this.groups = (list ?? []).map((g) => ({ ...g, members: g.members ?? [] }));
  }

  // "notify-connected": sent only to managers that may see the endpoint.
  connected(devId, devName) {
    this.endpoints.set(devId, { devId, devName, online: true });
  }

  // "notify-disconnected" comes for every connection that was not a
  // manager; only a listed endpoint changes. True when one did.
  disconnected(devId) {
    const endpoint = this.endpoints.get(devId);
    if (!endpoint || !endpoint.online) {
      return false;
    }
    endpoint.online = false;
    return true;
  }

  sortedEndpoints() {
    return [...this.endpoints.values()].sort(
      (a, b) => a.devName.localeCompare(b.devName) || a.devId.localeCompare(b.devId),
    );
  }

  sortedGroups() {
    return [...this.groups].sort(
      (a, b) => a.groupName.localeCompare(b.groupName) || a.groupId.localeCompare(b.groupId),
    );
  }

  groupNamesOf(devId) {
    return this.sortedGroups()
      .filter((g) => g.members.includes(devId))
      .map((g) => g.groupName);
  }

  nameOf(devId) {
    return this.endpoints.get(devId)?.devName || devId;
  }
}
