export interface User {
  id: number;
  email: string;
  active: boolean;
}

/** Returns the e-mail addresses of active users, sorted. */
export function activeEmails(users: User[]): string[] {
  return users
    .filter((user) => user.active)
    .map((user) => user.email)
    .sort();
}
