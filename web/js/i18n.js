// The console's texts in its three languages, and which one is in use:
// the one picked with the switch, else the first the browser prefers.

const TEXTS = {
  'en-US': {
    title: 'Sonavel console',
    language: 'Language',
    userName: 'User name',
    password: 'Password',
    logIn: 'Log in',
    logOut: 'Log out',
    role: 'Role: {role}',
    roleAdmin: 'administrator',
    noAccount: 'There is no account with this user name.',
    wrongPassword: 'The password is wrong.',
    unreachable: 'The server cannot be reached. Check the address and try again.',
    reconnecting: 'Connection lost; connecting again…',
    refused: 'The server refused this ({cmd}): {reason}',
    endpoints: 'Endpoints',
    groups: 'Groups',
    name: 'Name',
    id: 'ID',
    state: 'State',
    online: 'online',
    offline: 'offline',
    actions: 'Actions',
    remove: 'Remove',
    confirmRemove: 'Remove the endpoint "{name}"? It comes back when it connects again.',
    noEndpoints: 'No endpoints yet. They appear here as they connect.',
    onlineCount: '{online} of {total} online',
    newGroup: 'Name of a new group',
    addGroup: 'Add group',
    rename: 'Rename',
    delete: 'Delete',
    confirmDelete: 'Delete the group "{name}"? Its endpoints stay.',
    members: 'Members',
    noMembers: 'No endpoints to choose from yet.',
    noGroups: 'No groups yet.',
  },
  'zh-CN': {
    title: 'Sonavel 控制台',
    language: '语言',
    userName: '用户名',
    password: '密码',
    logIn: '登录',
    logOut: '退出登录',
    role: '角色：{role}',
    roleAdmin: '管理员',
    noAccount: '没有这个用户名的账户。',
    wrongPassword: '密码错误。',
    unreachable: '无法连接服务器。请检查地址后重试。',
    reconnecting: '连接已断开，正在重新连接…',
    refused: '服务器拒绝了此操作（{cmd}）：{reason}',
    endpoints: '终端',
    groups: '分组',
    name: '名称',
    id: '编号',
    state: '状态',
    online: '在线',
    offline: '离线',
    actions: '操作',
    remove: '移除',
    confirmRemove: '移除终端“{name}”？它再次连接时会重新出现。',
    noEndpoints: '还没有终端。终端连接后会显示在这里。',
    onlineCount: '共 {total} 个，{online} 个在线',
    newGroup: '新分组的名称',
    addGroup: '添加分组',
    rename: '重命名',
    delete: '删除',
    confirmDelete: '删除分组“{name}”？其中的终端会保留。',
    members: '成员',
    noMembers: '还没有可选的终端。',
    noGroups: '还没有分组。',
  },
  'zh-TW': {
    title: 'Sonavel 控制台',
    language: '語言',
    userName: '使用者名稱',
    password: '密碼',
    logIn: '登入',
    logOut: '登出',
    role: '角色：{role}',
    roleAdmin: '管理員',
    noAccount: '沒有這個使用者名稱的帳戶。',
    wrongPassword: '密碼錯誤。',
    unreachable: '無法連線到伺服器。請檢查位址後再試一次。',
    reconnecting: '連線已中斷，正在重新連線…',
    refused: '伺服器拒絕了此操作（{cmd}）：{reason}',
    endpoints: '終端',
    groups: '群組',
    name: '名稱',
    id: '編號',
    state: '狀態',
    online: '線上',
    offline: '離線',
    actions: '操作',
    remove: '移除',
    confirmRemove: '移除終端「{name}」？它再次連線時會重新出現。',
    noEndpoints: '還沒有終端。終端連線後會顯示在這裡。',
    onlineCount: '共 {total} 個，{online} 個線上',
    newGroup: '新群組的名稱',
    addGroup: '新增群組',
    rename: '重新命名',
    delete: '刪除',
    confirmDelete: '刪除群組「{name}」？其中的終端會保留。',
    members: '成員',
    noMembers: '還沒有可選的終端。',
    noGroups: '還沒有群組。',
  },
};

export const LANGUAGES = [
  ['zh-CN', '简体中文'],
  ['zh-TW', '繁體中文'],
  ['en-US', 'English'],
];

const STORE_KEY = 'sonavel.language';

// The language for a browser language tag, or null for one we lack.
function languageOf(tag) {
  const lower = tag.toLowerCase();
  if (lower.startsWith('zh')) {
    return /^zh-(tw|hk|mo|hant)/.test(lower) ? 'zh-TW' : 'zh-CN';
  }
  return lower.startsWith('en') ? 'en-US' : null;
}

function chooseLanguage() {
  const picked = localStorage.getItem(STORE_KEY);
  if (picked && TEXTS[picked]) {
    return picked;
  }
  for (const tag of navigator.languages ?? [navigator.language]) {
    const found = languageOf(tag);
    if (found) {
      return found;
    }
  }
  return 'en-US';
}

let current = chooseLanguage();

export function language() {
  return current;
}

export function setLanguage(lang) {
  if (TEXTS[lang]) {
    current = lang;
    localStorage.setItem(STORE_KEY, lang);
  }
}

// The text for key in the current language, with {name} filled from vars.
export function t(key, vars = {}) {
  const text = TEXTS[current][key] ?? TEXTS['en-US'][key] ?? key;
  return text.replace(/\{(\w+)\}/g, (_, name) => String(vars[name] ?? ''));
}
